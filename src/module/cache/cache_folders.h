#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/tile_cache_info.h"

// Work on cache folders that the server's caching tools share. An empty name adds no level to a path, and one that
// would lead out of its parent is E_INVALIDARG.
namespace zandrel::ZandrelHelper {

// Copies conf.xml and conf.cdi from `<source_root>/<map_folder>/<layer_folder>`, or with `root_json` root.json from
// `source_root` itself. Files that `target` has are kept. E_FAIL when the source has no configuration; conf.cdi may be
// missing.
HRESULT CopyCacheConfigFiles(const FileSystemPath& source_root, const FileSystemPath& target,
                             std::string_view layer_folder, bool root_json, std::string_view map_folder = {});

// `<root>/<outer>/<inner>`: a map service's cache folder name and its map, or an image service's folder and name.
// With `create` the two are made when they are missing; the root never is.
HRESULT BuildCacheSubfolderPath(const FileSystemPath& root, std::string_view outer, std::string_view inner, bool create,
                                FileSystemPath& path);

// Drops as many characters as "/tolvarcache/" has, whatever they are. E_INVALIDARG for an empty path.
HRESULT CutCacheRootPath(std::string_view path, std::string& rest);

// The bytes of all files in the folder of the level with that scale, below `<cache_root>/<subfolder>`. E_FAIL when the
// scheme has no such level.
HRESULT GetLevelFolderSize(const FileSystemPath& cache_root, std::string_view subfolder, double scale,
                           const TileCacheInfo& scheme, double& size);

}  // namespace zandrel::ZandrelHelper
