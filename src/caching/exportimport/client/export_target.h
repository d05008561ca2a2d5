#pragma once

#include <optional>

#include "caching/exportimport/client/transfer_service.h"

// What the parameters of ExportMapServerCache say about its result, and whether that fits into the target folder.
namespace zandrel {

namespace ExportIndex {
using namespace TransferIndex;
inline constexpr ParameterPosition kTarget{1, "target_cache_path"};
inline constexpr ParameterPosition kExportType{2, "export_cache_type"};
inline constexpr ParameterPosition kCopyData{3, "copy_data_from_server"};
inline constexpr ParameterPosition kStorageFormat{4, "storage_format_type"};
inline constexpr ParameterPosition kOutPath{10, "output_cache_path"};
}  // namespace ExportIndex

enum class ExportType { kCacheDataset, kTilePackage };

// Nothing for a text that is neither "CACHE_DATASET" nor "TILE_PACKAGE".
std::optional<ExportType> GetExportType(IArray& values);

// The cache folder or the package that the server makes in the target folder.
FileSystemPath ExportedPath(IArray& values, const TransferService& service);

// Offers the storage formats that the type of export and the server allow.
void SetStorageFormatDomain(IArray& values, ExportType type, bool server_has_compact_v2);

// Unless the user has set the storage format, it follows that of the service's cache.
void ProposeStorageFormat(IArray& values, const CacheInfo& cache);

// Brings the storage format and the overwrite mode in line with the type of export. E_FAIL for an unknown type.
HRESULT ApplyExportCacheType(IArray& values, const ServerConnection& server);

// A cache that is in the target folder already decides the storage format. True when that overrules the user.
bool MatchTargetCacheStorageFormat(IArray& values, const TransferService& service);

// Adds to the standard validation's `messages` what stands in the way in the target folder.
HRESULT CheckExportTarget(IArray& values, const TransferService& service, IGPMessages& messages);

}  // namespace zandrel
