#pragma once

#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"

// Making and reshaping a cache folder. It is the same for map and image services; only the folder differs.
namespace zandrel {

// Makes the folder with "_alllayers", conf.xml, conf.properties and, unless the extent is empty, conf.cdi.
// "CacheTileContentType" is "Elevation" for LERC and otherwise "Map", unless the properties say. Tiles stay.
HRESULT WriteCacheSchema(const FileSystemPath& cache_folder, const CacheInfo& cache);

// Gives a cache these scales, numbered from the coarsest. A level that stays keeps its tiles under its new number, and
// the tiles of the others are deleted. After a failure the cache is as it was. E_INVALIDARG for an empty list or a
// scale that is not positive.
HRESULT ReplaceCacheScales(const FileSystemPath& cache_folder, const std::vector<double>& scales);

}  // namespace zandrel
