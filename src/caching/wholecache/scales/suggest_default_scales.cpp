#include "caching/wholecache/scales/suggest_default_scales.h"

#include "caching/jobs/master/parameters.h"
#include "caching/jobs/service/service_name.h"
#include "caching/wholecache/hosting_server.h"
#include "caching/wholecache/number_list.h"
#include "caching/wholecache/scales/default_scales.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/tile_cache_info.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kScaleCount{1, "num_of_scales"};
constexpr ParameterPosition kPixelSizes{2, "pixel_sizes"};
constexpr ParameterPosition kDefaultScales{3, "default_scales"};

HRESULT ListScalesForExtent(const Envelope& extent, int count, std::string& list) {
  if (count < 1) return Fail(E_INVALIDARG, "Give a number of scales of at least 1, or the pixel sizes.");
  TileCacheInfo scheme{.spatial_reference = extent.spatial_reference};
  RETURN_IF_FAILED(GenerateLevels(extent, 1, scheme));
  list = ListDefaultScales(scheme.lods.front().scale, count);
  return S_OK;
}

std::string ListScalesOfPixelSizes(const SpatialReference& reference, std::string_view pixel_sizes) {
  const TileCacheInfo scheme{.spatial_reference = reference};
  std::vector<std::string> scales;
  for (const double size : ParseNumberList(pixel_sizes)) scales.push_back(ValueToUSString(scheme.ScaleOf(size)));
  return Join(scales, ";");
}

}  // namespace

std::vector<ParameterDeclaration> GPSuggestDefaultScales::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kScaleCount,
       .display_name = StringId::kNumberOfScales,
       .use = kOptionalInput,
       .type = GPDataType::kLong,
       .display_order = 1},
      {.at = kPixelSizes, .display_name = StringId::kPixelSizes, .use = kOptionalInput, .display_order = 2},
      {.at = kDefaultScales, .display_name = StringId::kOutputScales, .use = kDerivedOutput},
  };
}

HRESULT GPSuggestDefaultScales::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  if (!HasValue(values, kServiceUrl)) return Fail(E_FAIL, "The service is required.");
  const ServiceName name = ServiceName::Parse(GetTextValue(values, kServiceUrl));
  ServerAdmin admin;
  RETURN_IF_FAILED(ConnectToHostingServer(nullptr, admin));
  RemoteService service;
  RETURN_IF_FAILED(ZandrelHelper::GetServerObject(admin.Connection(), name.name, name.type, service));

  std::string scales;
  if (HasValue(values, kPixelSizes)) {
    scales = ListScalesOfPixelSizes(service.GetSpatialReference(), GetTextValue(values, kPixelSizes));
  } else {
    RETURN_IF_FAILED(ListScalesForExtent(service.FullExtent(), GetLongValue(values, kScaleCount).value_or(0), scales));
  }
  SetValue(values, kDefaultScales, scales);
  messages.AddMessage(Message::kDefaultScales, scales);
  return S_OK;
}

}  // namespace zandrel
