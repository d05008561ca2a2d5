#pragma once

#include "caching/jobs/client/input_service.h"
#include "module/parameter_factory.h"
#include "platform/tiles/scheme/cache_info.h"

// What the client tools for export and import do alike with their service.
namespace zandrel {

// The parameters that both tools have in the same places.
namespace TransferIndex {
inline constexpr ParameterPosition kService = kInputService;
inline constexpr ParameterPosition kScales{5, "scales"};
inline constexpr ParameterPosition kInstances{6, "num_of_caching_service_instances"};
inline constexpr ParameterPosition kArea{7, "area_of_interest"};
// The extent stands in the same place in both, under the name of each tool's own direction.
inline constexpr ParameterPosition kExportExtent{8, "export_extent"};
inline constexpr ParameterPosition kImportExtent{8, "import_extent"};
inline constexpr ParameterPosition kOverwrite{9, "overwrite"};
}  // namespace TransferIndex

namespace ClientParameter {
// A boolean that is false by default.
ParameterDeclaration Switch(ParameterPosition at, StringId display_name, ParameterUse use, std::string true_keyword,
                            std::string false_keyword, int order);
// `TransferIndex::kOverwrite`.
ParameterDeclaration Overwrite();
}  // namespace ClientParameter

struct TransferService : InputService {
  RemoteService running;
};

// Connects to the first parameter, which must have a value. A failure has been told in `messages`.
HRESULT OpenTransferService(IArray& values, IGPMessages& messages, TransferService& service);

// For a service that the user has just chosen: gives the scales, the extent, the overwrite mode and the number of
// instances the values that suit its cache, each unless the user has set it. Fails for a service without a cache.
HRESULT EstimateCacheFromService(IArray& values, ParameterPosition extent, const TransferService& service,
                                 IGPMessages& messages, CacheInfo& cache);

// Withdraws the choices of scales, which belong to a service that has turned out to be unusable.
void ResetScalesDomain(IArray& values);

// The extent in the service's spatial reference, and the area of interest as one polygon in WGS 1984.
HRESULT ReadJobArea(IArray& values, ParameterPosition extent_at, const TransferService& service, IGPMessages& messages,
                    Envelope& extent, FeatureSet& area);

}  // namespace zandrel
