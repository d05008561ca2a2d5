#pragma once

#include "platform/framework/data/xml.h"
#include "platform/tiles/scheme/cache_info.h"

// The XML forms of a cache's descriptions. Reading anything else is E_INVALIDARG and leaves the result as it was.
namespace zandrel {

// <TileCacheInfo>: a bare tiling scheme. A level without a resolution gets the one of its scale.
XmlElement ToXml(const TileCacheInfo& scheme);
HRESULT FromXml(const XmlElement& xml, TileCacheInfo& scheme);

// <CacheInfo> with <TileCacheInfo>, <TileImageInfo> and <CacheStorageInfo>: the content of conf.xml. The extent and
// the properties have files of their own. Without <CacheStorageInfo> the cache is exploded.
XmlElement ToXml(const CacheInfo& cache);
HRESULT FromXml(const XmlElement& xml, CacheInfo& cache);

// A tiling scheme file holds either form. E_FAIL for XML that is neither.
struct TilingSchemeFile {
  TileCacheInfo tiling;
  std::optional<TileImageInfo> image;
  std::optional<CacheStorageInfo> storage;
};
HRESULT ReadTilingSchemeFile(const FileSystemPath& path, TilingSchemeFile& file);

}  // namespace zandrel
