#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"

// Where things lie in a cache. A "cache folder" is the one that holds conf.xml or root.json.
namespace zandrel::CacheUtils {

inline constexpr char kConfigurationFile[] = "conf.xml";
inline constexpr char kExtentFile[] = "conf.cdi";
inline constexpr char kPropertiesFile[] = "conf.properties";
inline constexpr char kAllLayersFolder[] = "_alllayers";
inline constexpr char kStatusFolder[] = "Status.gdb";
// The newer package layout has these two instead.
inline constexpr char kRootFile[] = "root.json";
inline constexpr char kTileFolder[] = "tile";

inline constexpr char kBundleExtension[] = ".bundle";
inline constexpr char kBundleIndexExtension[] = ".bundlx";

// A service's folder below the cache directory: "Roads/Streets" gives "Roads_Streets" for a map service and
// "Roads/Streets_ImageServer" for an image service.
std::string ServiceCacheFolderName(std::string_view service_name, bool is_image_service);
// That folder; E_INVALIDARG when the name would lead out of the cache directory. It is an image service's cache
// folder. A map service's lies one deeper and is named after its map.
HRESULT GetServiceCacheFolder(const FileSystemPath& cache_directory, std::string_view service_name,
                              bool is_image_service, FileSystemPath& folder);
// `<base>/<first>/<second>`, escaped. Either name may be empty, or have several parts.
std::string ComputeCacheURL4WebTileServer(std::string_view base_url, std::string_view first, std::string_view second);

// Whether a cache folder has the newer package layout.
bool IsTpkxStyleService(const FileSystemPath& cache_folder);

// 5 gives "L05", and back.
std::string GenerateLevelSubDirName(int level);
std::optional<int> GenerateLevel(std::string_view folder_name);
// `<cache folder>/_alllayers/L05`
FileSystemPath GetLevelFolder(const FileSystemPath& cache_folder, int level);

// The lowest and highest level whose folder holds a file, in either layout; both -1 when there is none.
HRESULT QueryMinMaxLOD(const FileSystemPath& cache_folder, int& min_level, int& max_level);

// "R0080C0100.bundle", from the bundle's first row and column.
std::string GetBlocksFileName(int row, int column);
// Takes the name with or without ".bundle". E_INVALIDARG for any other.
HRESULT GetBundleCoords(std::string_view name, int& row, int& column);
HRESULT GetBundleShape(const TileCacheInfo& scheme, int level, const CacheStorageInfo& storage, std::string_view name,
                       Geometry& shape);

// The file of a tile in an exploded cache. A tile of a "MIXED" cache is in the "JPEG" file or else the "PNG32" one.
FileSystemPath GetTileFile(const FileSystemPath& level_folder, std::string_view tile_format, int row, int column);

}  // namespace zandrel::CacheUtils
