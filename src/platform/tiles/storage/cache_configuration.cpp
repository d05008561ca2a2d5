#include "platform/tiles/storage/cache_configuration.h"

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_xml.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/internal/folder_lock.h"

namespace zandrel::CacheUtils {
namespace {

// Says in which file a description was found wanting.
HRESULT InFile(const FileSystemPath& path, HRESULT hr) {
  return FAILED(hr) ? Fail(hr, "Cannot read '{}': {}", path.Text(), DescribeFailure(hr)) : hr;
}

HRESULT ReadClassicFolder(const FileSystemPath& cache_folder, CacheInfo& cache) {
  CacheInfo read;
  RETURN_IF_FAILED(ReadCacheConfiguration(cache_folder / kConfigurationFile, read));
  if (const FileSystemPath conf_cdi = cache_folder / kExtentFile; conf_cdi.Exists()) {
    RETURN_IF_FAILED(ReadCacheExtent(conf_cdi, read.extent));
  }
  cache = std::move(read);
  return S_OK;
}

HRESULT WriteCopy(CacheInfo cache, const FileSystemPath& target, const CacheStorageInfo& storage) {
  cache.storage = storage;
  RETURN_IF_FAILED(target.CreateDirectories());
  if (!cache.extent.IsEmpty()) RETURN_IF_FAILED(WriteCacheExtent(target / kExtentFile, cache.extent));
  if (!cache.properties.IsEmpty()) RETURN_IF_FAILED(WriteCacheProperties(target / kPropertiesFile, cache.properties));
  return WriteCacheInfo(target / kConfigurationFile, cache);
}

}  // namespace

HRESULT ReadCacheConfiguration(const FileSystemPath& conf_xml, CacheInfo& cache) {
  XmlElement xml;
  CacheInfo read;
  RETURN_IF_FAILED(XmlElement::ReadFile(conf_xml, xml));
  RETURN_IF_FAILED(InFile(conf_xml, FromXml(xml, read)));
  if (const FileSystemPath properties = conf_xml.Parent() / kPropertiesFile; properties.FileSize() > 0) {
    RETURN_IF_FAILED(ReadCacheProperties(properties, read.properties));
  }
  cache = std::move(read);
  return S_OK;
}

HRESULT ReadCacheConfigurationFromJSON(const FileSystemPath& root_json, CacheInfo& cache) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(root_json, json));
  return InFile(root_json, FromJson(json, cache));
}

HRESULT ReadCacheFolder(const FileSystemPath& cache_folder, CacheInfo& cache) {
  return IsTpkxStyleService(cache_folder) ? ReadCacheConfigurationFromJSON(cache_folder / kRootFile, cache)
                                          : ReadClassicFolder(cache_folder, cache);
}

HRESULT WriteCacheInfo(const FileSystemPath& conf_xml, const CacheInfo& cache) {
  const XmlElement xml = ToXml(cache);
  CacheInfo read_back;
  RETURN_IF_FAILED(FromXml(xml, read_back));  // A cache must never get a configuration that locks its readers out.
  return conf_xml.Write(xml.ToString());
}

HRESULT ReadCacheExtent(const FileSystemPath& conf_cdi, Envelope& extent) {
  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(conf_cdi, xml));
  return InFile(conf_cdi, FromXml(xml, extent));
}

HRESULT WriteCacheExtent(const FileSystemPath& conf_cdi, const Envelope& extent) {
  return conf_cdi.Write(ToXml(extent).ToString());
}

HRESULT AppendExtentToCDI(const FileSystemPath& conf_cdi, const Envelope& extent) {
  File lock;
  RETURN_IF_FAILED(LockFolder(conf_cdi.Absolute().Parent(), lock));
  Envelope recorded;
  if (conf_cdi.Exists()) RETURN_IF_FAILED(ReadCacheExtent(conf_cdi, recorded));
  if (recorded.IsEmpty()) return WriteCacheExtent(conf_cdi, extent);
  if (extent.IsEmpty()) return S_OK;

  Envelope added;
  RETURN_IF_FAILED(Project(extent, recorded.spatial_reference, added));
  return recorded.Contains(added) ? S_OK : WriteCacheExtent(conf_cdi, recorded.Union(added));
}

HRESULT ReadCacheProperties(const FileSystemPath& conf_properties, PropertySet& properties) {
  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(conf_properties, xml));
  PropertySet read;
  for (const XmlElement& property : xml.children) {
    Variant value = property.text;
    if (property.Attribute("type") == "json") {
      RETURN_IF_FAILED(InFile(conf_properties, JsonValue::Parse(property.text, value)));
    }
    read.Set(property.Attribute("name"), value);
  }
  properties = std::move(read);
  return S_OK;
}

HRESULT WriteCacheProperties(const FileSystemPath& conf_properties, const PropertySet& properties) {
  XmlElement xml{.name = "PropertySet"};
  for (const auto& [name, value] : properties) {
    XmlElement& property = xml.Add("Property", value.IsString() ? value.Text() : value.ToString());
    property.attributes.emplace_back("name", name);
    if (!value.IsString()) property.attributes.emplace_back("type", "json");
  }
  return conf_properties.Write(xml.ToString());
}

HRESULT CopyCacheInfo(const FileSystemPath& source, const FileSystemPath& target, const CacheStorageInfo& storage) {
  CacheInfo cache;
  RETURN_IF_FAILED(ReadClassicFolder(source, cache));
  return WriteCopy(std::move(cache), target, storage);
}

HRESULT CopyCacheInfoForTPK2(const FileSystemPath& source, const FileSystemPath& target,
                             const CacheStorageInfo& storage) {
  CacheInfo cache;
  RETURN_IF_FAILED(ReadCacheConfigurationFromJSON(source / kRootFile, cache));
  return WriteCopy(std::move(cache), target, storage);
}

}  // namespace zandrel::CacheUtils
