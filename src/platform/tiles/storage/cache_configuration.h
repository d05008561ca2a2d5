#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"

// The files that describe a cache. Each is replaced whole. What is read has been checked, so that tiles can be laid out
// by it.
namespace zandrel::CacheUtils {

// Reads conf.xml, and the properties from a conf.properties beside it when there is one. The extent is left empty.
HRESULT ReadCacheConfiguration(const FileSystemPath& conf_xml, CacheInfo& cache);
HRESULT ReadCacheConfigurationFromJSON(const FileSystemPath& root_json, CacheInfo& cache);
// Reads a cache folder of either layout, with the extent when it records one.
HRESULT ReadCacheFolder(const FileSystemPath& cache_folder, CacheInfo& cache);

// Writes conf.xml only.
HRESULT WriteCacheInfo(const FileSystemPath& conf_xml, const CacheInfo& cache);

HRESULT ReadCacheExtent(const FileSystemPath& conf_cdi, Envelope& extent);
HRESULT WriteCacheExtent(const FileSystemPath& conf_cdi, const Envelope& extent);
// Widens the recorded extent, or creates the file. Several processes may do so at once.
HRESULT AppendExtentToCDI(const FileSystemPath& conf_cdi, const Envelope& extent);

HRESULT ReadCacheProperties(const FileSystemPath& conf_properties, PropertySet& properties);
HRESULT WriteCacheProperties(const FileSystemPath& conf_properties, const PropertySet& properties);

// Write the configuration of `source` into `target` as conf.xml and its companions, with another storage description.
// The first reads conf.xml and the second root.json; each fails when it cannot.
HRESULT CopyCacheInfo(const FileSystemPath& source, const FileSystemPath& target, const CacheStorageInfo& storage);
HRESULT CopyCacheInfoForTPK2(const FileSystemPath& source, const FileSystemPath& target,
                             const CacheStorageInfo& storage);

}  // namespace zandrel::CacheUtils
