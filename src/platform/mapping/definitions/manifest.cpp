#include "platform/mapping/definitions/manifest.h"

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

// Reads members into fields, stopping at the first that has the wrong kind. Absent and null members leave the field.
class MemberReader {
 public:
  explicit MemberReader(const JsonObject& json) : json_(json) {}

  template <class T>
  MemberReader& Read(std::string_view name, T& field) {
    if (FAILED(hr_)) return *this;
    if constexpr (std::is_enum_v<T>) {
      int value = static_cast<int>(field);
      Read(name, value);
      field = static_cast<T>(value);
    } else {
      std::optional<T> value;
      hr_ = json_.Read(name, value);
      if (SUCCEEDED(hr_) && value) field = std::move(*value);
    }
    return *this;
  }

  MemberReader& Read(std::string_view name, std::vector<std::string>& field) {
    if (FAILED(hr_)) return *this;
    std::optional<JsonArray> list;
    hr_ = json_.Read(name, list);
    if (FAILED(hr_) || !list) return *this;
    field.clear();
    for (const JsonValue& entry : *list) {
      if (!entry.IsString()) {
        hr_ = Fail(E_INVALIDARG, "The member '{}' holds something that is not text.", name);
        return *this;
      }
      field.push_back(entry.Text());
    }
    return *this;
  }

  // Reads each object of an array with `read`.
  template <class T, class ReadOne>
  MemberReader& ReadList(std::string_view name, std::vector<T>& field, ReadOne read_one) {
    if (FAILED(hr_)) return *this;
    std::optional<JsonArray> list;
    hr_ = json_.Read(name, list);
    if (FAILED(hr_) || !list) return *this;
    field.clear();
    for (const JsonValue& entry : *list) {
      const std::optional<JsonObject> object = entry.AsObject();
      if (!object) {
        hr_ = Fail(E_INVALIDARG, "The member '{}' holds something that is not an object.", name);
        return *this;
      }
      T value;
      hr_ = read_one(*object, value);
      if (FAILED(hr_)) return *this;
      field.push_back(std::move(value));
    }
    return *this;
  }

  HRESULT Result() const { return hr_; }

 private:
  const JsonObject& json_;
  HRESULT hr_ = S_OK;
};

JsonArray TextList(const std::vector<std::string>& texts) {
  JsonArray list;
  for (const std::string& text : texts) list.Add(text);
  return list;
}

template <class T, class WriteOne>
JsonArray ObjectList(const std::vector<T>& values, WriteOne write_one) {
  JsonArray list;
  for (const T& value : values) list.Add(write_one(value));
  return list;
}

JsonObject ElementToJson(const DataElement& element) {
  JsonObject json{{"id", element.id},
                  {"name", element.name},
                  {"catalogPath", element.catalog_path},
                  {"relativePath", element.relative_path},
                  {"inPackageName", element.in_package_name}};
  // Only a published definition's manifest has them.
  if (!element.on_server_path.empty()) json.Set("onServerPath", element.on_server_path);
  if (!element.on_server_name.empty()) json.Set("onServerName", element.on_server_name);
  return json;
}

MemberReader& ReadElement(MemberReader& reader, DataElement& element) {
  return reader.Read("id", element.id)
      .Read("name", element.name)
      .Read("catalogPath", element.catalog_path)
      .Read("relativePath", element.relative_path)
      .Read("inPackageName", element.in_package_name)
      .Read("onServerPath", element.on_server_path)
      .Read("onServerName", element.on_server_name);
}

JsonObject DatasetToJson(const DatasetElement& dataset) {
  JsonObject json = ElementToJson(dataset);
  json.Set("type", dataset.type);
  return json;
}

HRESULT DatasetFromJson(const JsonObject& json, DatasetElement& dataset) {
  MemberReader reader(json);
  return ReadElement(reader, dataset).Read("type", dataset.type).Result();
}

JsonObject DatabaseToJson(const DatabaseElement& database) {
  JsonObject json = ElementToJson(database);
  json.Set("byReference", database.by_reference);
  json.Set("sourceFactory", database.source_factory);
  json.Set("sourceConnectionString", database.source_connection_string);
  json.Set("targetFactory", database.target_factory);
  json.Set("targetConnectionString", database.target_connection_string);
  json.Set("stagedFactory", database.staged_factory);
  json.Set("datasets", ObjectList(database.datasets, DatasetToJson));
  return json;
}

HRESULT DatabaseFromJson(const JsonObject& json, DatabaseElement& database) {
  MemberReader reader(json);
  return ReadElement(reader, database)
      .Read("byReference", database.by_reference)
      .Read("sourceFactory", database.source_factory)
      .Read("sourceConnectionString", database.source_connection_string)
      .Read("targetFactory", database.target_factory)
      .Read("targetConnectionString", database.target_connection_string)
      .Read("stagedFactory", database.staged_factory)
      .ReadList("datasets", database.datasets, DatasetFromJson)
      .Result();
}

JsonObject FileToJson(const FileElement& file) {
  JsonObject json = ElementToJson(file);
  json.Set("notStaged", file.not_staged);
  return json;
}

HRESULT FileFromJson(const JsonObject& json, FileElement& file) {
  MemberReader reader(json);
  return ReadElement(reader, file).Read("notStaged", file.not_staged).Result();
}

JsonObject ResourceToJson(const ManifestResource& resource) {
  JsonObject json{{"name", resource.name},
                  {"documentId", resource.document_id},
                  {"documentPath", resource.document_path},
                  {"mapUri", resource.map_uri},
                  {"inPackagePath", resource.in_package_path},
                  {"datasetIds", TextList(resource.dataset_ids)},
                  {"item", resource.item}};
  if (!resource.on_server_path.empty()) json.Set("onServerPath", resource.on_server_path);
  return json;
}

HRESULT ResourceFromJson(const JsonObject& json, ManifestResource& resource) {
  return MemberReader(json)
      .Read("name", resource.name)
      .Read("documentId", resource.document_id)
      .Read("documentPath", resource.document_path)
      .Read("mapUri", resource.map_uri)
      .Read("inPackagePath", resource.in_package_path)
      .Read("datasetIds", resource.dataset_ids)
      .Read("item", resource.item)
      .Read("onServerPath", resource.on_server_path)
      .Result();
}

HRESULT ReadOptionalObject(const JsonObject& json, std::string_view name, std::optional<JsonObject>& object) {
  return json.Read(name, object);
}

JsonObject CachingInfoToJson(const CachingInfo& caching) {
  JsonArray levels;
  for (const int level : caching.levels) levels.Add(level);
  JsonObject json{{"levels", levels}};
  if (!caching.extent.IsEmpty()) json.Set("extent", ToJson(caching.extent));
  return json;
}

HRESULT CachingInfoFromJson(const JsonObject& json, CachingInfo& caching) {
  std::optional<JsonArray> levels;
  RETURN_IF_FAILED(json.Read("levels", levels));
  for (const JsonValue& level : levels.value_or(JsonArray{})) {
    const std::optional<int> number = level.AsInt();
    if (!number) return Fail(E_INVALIDARG, "The levels of the caching information must be numbers.");
    caching.levels.push_back(*number);
  }
  std::optional<JsonObject> extent;
  RETURN_IF_FAILED(json.Read("extent", extent));
  return extent ? FromJson(*extent, caching.extent) : S_OK;
}

}  // namespace

bool DatabaseElement::HasDataset(std::string_view catalog_path) const {
  for (const DatasetElement& dataset : datasets) {
    if (EqualsNoCase(dataset.catalog_path, catalog_path)) return true;
  }
  return false;
}

std::string NewElementId() { return ToString(NewGuid()); }

JsonObject ToJson(const ServiceManifest& manifest) {
  JsonObject json{{"kind", static_cast<int>(manifest.kind)},
                  {"serverType", static_cast<int>(manifest.server_type)},
                  {"id", manifest.id},
                  {"hostName", manifest.host_name},
                  {"byReference", manifest.by_reference},
                  {"overwrite", manifest.overwrite},
                  {"keepExistingCache", manifest.keep_existing_cache},
                  {"swizzle", manifest.swizzle},
                  {"properties", manifest.properties.ToJson()}};
  if (manifest.item_info) json.Set("itemInfo", ToJson(*manifest.item_info));
  if (manifest.tiling_scheme)
    json.Set("tilingScheme", JSONSerializerCarto::QueryJSONCacheInfo(*manifest.tiling_scheme));
  if (manifest.caching_info) json.Set("cachingInfo", CachingInfoToJson(*manifest.caching_info));
  json.Set("resources", ObjectList(manifest.resources, ResourceToJson));
  json.Set("configurations",
           ObjectList(manifest.configurations, [](const ServiceConfiguration& c) { return c.ToDocument(); }));
  json.Set("databases", ObjectList(manifest.databases, DatabaseToJson));
  json.Set("folders", ObjectList(manifest.folders, FileToJson));
  json.Set("files", ObjectList(manifest.files, FileToJson));
  return json;
}

HRESULT FromJson(const JsonObject& json, ServiceManifest& manifest) {
  ServiceManifest read;
  RETURN_IF_FAILED(MemberReader(json)
                       .Read("kind", read.kind)
                       .Read("serverType", read.server_type)
                       .Read("id", read.id)
                       .Read("hostName", read.host_name)
                       .Read("byReference", read.by_reference)
                       .Read("overwrite", read.overwrite)
                       .Read("keepExistingCache", read.keep_existing_cache)
                       .Read("swizzle", read.swizzle)
                       .ReadList("resources", read.resources, ResourceFromJson)
                       .ReadList("configurations", read.configurations, ServiceConfiguration::FromDocument)
                       .ReadList("databases", read.databases, DatabaseFromJson)
                       .ReadList("folders", read.folders, FileFromJson)
                       .ReadList("files", read.files, FileFromJson)
                       .Result());
  std::optional<JsonObject> object;
  RETURN_IF_FAILED(ReadOptionalObject(json, "properties", object));
  if (object) read.properties = PropertySet::FromJson(*object);
  RETURN_IF_FAILED(ReadOptionalObject(json, "itemInfo", object));
  if (object) RETURN_IF_FAILED(FromJson(*object, read.item_info.emplace()));
  RETURN_IF_FAILED(ReadOptionalObject(json, "tilingScheme", object));
  if (object) RETURN_IF_FAILED(FromJson(*object, read.tiling_scheme.emplace()));
  RETURN_IF_FAILED(ReadOptionalObject(json, "cachingInfo", object));
  if (object) RETURN_IF_FAILED(CachingInfoFromJson(*object, read.caching_info.emplace()));
  manifest = std::move(read);
  return S_OK;
}

}  // namespace zandrel
