/*
 * Turns a service manifest into JSON and back. The member lists at the top are templates over an
 * Io type: given a MemberWriter they fill a JSON object, given a MemberReader they fill the
 * fields, so names and order are stated once for both directions. Lists of parts recurse through
 * the same templates, while the properties, item information, tiling scheme and caching
 * information are handled by hand in ToJson and FromJson. A change to one of those four has to be
 * made in both functions.
 */
#include "platform/mapping/definitions/manifest.h"

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

// The writer passes const parts and the reader mutable ones, so const is stripped before
// comparing. The match is exact, which lets each overload of Members below serve one part only.
template <class T, class Part>
concept PartOf = std::same_as<std::remove_const_t<T>, Part>;

// Each part of a manifest lists its members once, in the order in which they are written, and that one list serves
// the writer and the reader alike. `WhenSet` members are those that only a published definition has: the writer
// leaves them out while they are empty.
template <class Io, class T>
requires std::derived_from<std::remove_const_t<T>, DataElement> Io& ElementMembers(Io& io, T& element) {
  // Takes anything derived from DataElement, and returns the Io so that callers can chain the
  // members of their own part after the common ones. A member renamed here is renamed for writing
  // and reading at once, and manifests that carry the old name would then be read as if it were
  // absent.
  return io.Member("id", element.id)
      .Member("name", element.name)
      .Member("catalogPath", element.catalog_path)
      .Member("relativePath", element.relative_path)
      .Member("inPackageName", element.in_package_name)
      .WhenSet("onServerPath", element.on_server_path)
      .WhenSet("onServerName", element.on_server_name);
}

template <class Io, PartOf<DatasetElement> T>
Io& Members(Io& io, T& dataset) {
  return ElementMembers(io, dataset).Member("type", dataset.type);
}

template <class Io, PartOf<DatabaseElement> T>
Io& Members(Io& io, T& database) {
  // The datasets go through List, which calls Members again for each entry, so a database carries
  // its datasets nested inside it.
  return ElementMembers(io, database)
      .Member("byReference", database.by_reference)
      .Member("sourceFactory", database.source_factory)
      .Member("sourceConnectionString", database.source_connection_string)
      .Member("targetFactory", database.target_factory)
      .Member("targetConnectionString", database.target_connection_string)
      .Member("stagedFactory", database.staged_factory)
      .List("datasets", database.datasets);
}

template <class Io, PartOf<FileElement> T>
Io& Members(Io& io, T& file) {
  return ElementMembers(io, file).Member("notStaged", file.not_staged);
}

template <class Io, PartOf<ManifestResource> T>
Io& Members(Io& io, T& resource) {
  return io.Member("name", resource.name)
      .Member("documentId", resource.document_id)
      .Member("documentPath", resource.document_path)
      .Member("mapUri", resource.map_uri)
      .Member("inPackagePath", resource.in_package_path)
      .Member("datasetIds", resource.dataset_ids)
      .Member("item", resource.item)
      .WhenSet("onServerPath", resource.on_server_path);
}

// The manifest's own members but for the objects (properties, item information, tiling scheme, caching), which each
// direction handles on its own.
template <class Io, PartOf<ServiceManifest> T>
Io& ScalarMembers(Io& io, T& manifest) {
  // Kept apart from ListMembers so that ToJson can set the objects between the two, which puts the
  // long lists at the end of the written manifest.
  return io.Member("kind", manifest.kind)
      .Member("serverType", manifest.server_type)
      .Member("id", manifest.id)
      .Member("hostName", manifest.host_name)
      .Member("byReference", manifest.by_reference)
      .Member("overwrite", manifest.overwrite)
      .Member("keepExistingCache", manifest.keep_existing_cache)
      .Member("swizzle", manifest.swizzle);
}

template <class Io, PartOf<ServiceManifest> T>
Io& ListMembers(Io& io, T& manifest) {
  return io.List("resources", manifest.resources)
      .List("configurations", manifest.configurations)
      .List("databases", manifest.databases)
      .List("folders", manifest.folders)
      .List("files", manifest.files);
}

// Collects members into one JSON object. Each call returns the writer, as the member lists chain
// on it.
class MemberWriter {
 public:
  template <class T>
  MemberWriter& Member(std::string_view name, const T& field) {
    // An enum is written as its number, so the values of the enumerators belong to the format:
    // renumbering them would change the meaning of manifests already written.
    if constexpr (std::is_enum_v<T>) {
      json_.Set(name, static_cast<int>(field));
    } else {
      json_.Set(name, field);
    }
    return *this;
  }

  // For a list of texts, overload resolution prefers this to the template above, as both fit
  // equally well and this one is no template. MemberReader relies on the same rule.
  MemberWriter& Member(std::string_view name, const std::vector<std::string>& field) {
    JsonArray list;
    for (const std::string& text : field) list.Add(text);
    json_.Set(name, list);
    return *this;
  }

  MemberWriter& WhenSet(std::string_view name, const std::string& field) {
    if (!field.empty()) json_.Set(name, field);
    return *this;
  }

  template <class T>
  MemberWriter& List(std::string_view name, const std::vector<T>& field) {
    // The array is set even when there are no entries, so an empty list appears as [] and not as a
    // missing member.
    JsonArray list;
    for (const T& value : field) list.Add(Write(value));
    json_.Set(name, list);
    return *this;
  }

  // A reference into the writer: what is set through it and what later members add land in the
  // same object. It is valid only as long as the writer lives.
  JsonObject& Json() { return json_; }

 private:
  // Each nested part gets a writer of its own, so its members do not mix with those of the part
  // around it.
  template <class T>
  static JsonObject Write(const T& value) {
    MemberWriter writer;
    Members(writer, value);
    return writer.json_;
  }

  // A configuration has its own document form and no Members overload, so it is written by its
  // class. The reader has the matching overload.
  static JsonObject Write(const ServiceConfiguration& configuration) { return configuration.ToDocument(); }

  JsonObject json_;
};

// Reads members into fields, stopping at the first that has the wrong kind. Absent and null members leave the field.
class MemberReader {
 public:
  // Keeps a reference, so the JSON object must outlive the reader.
  explicit MemberReader(const JsonObject& json) : json_(json) {}

  template <class T>
  MemberReader& Member(std::string_view name, T& field) {
    // Once a member has failed, the rest of the chain does nothing. That is why callers can chain
    // freely and check Result once at the end, which then gives the first failure.
    if (FAILED(hr_)) return *this;
    if constexpr (std::is_enum_v<T>) {
      // Starts from the field's present value, so that an absent member writes the same value
      // back: a field at 2 gives value 2, the read leaves it, and the field stays 2.
      int value = static_cast<int>(field);
      Member(name, value);
      field = static_cast<T>(value);
    } else {
      std::optional<T> value;
      hr_ = json_.Read(name, value);
      if (SUCCEEDED(hr_) && value) field = std::move(*value);
    }
    return *this;
  }

  MemberReader& Member(std::string_view name, std::vector<std::string>& field) {
    return Entries(name, field, [&](const JsonValue& entry, std::string& text) -> HRESULT {
      if (!entry.IsString()) return Fail(E_INVALIDARG, "The member '{}' holds something that is not text.", name);
      text = entry.Text();
      return S_OK;
    });
  }

  // Needs no case of its own: a member that the writer left out is absent here, and the field
  // keeps its value.
  MemberReader& WhenSet(std::string_view name, std::string& field) { return Member(name, field); }

  template <class T>
  MemberReader& List(std::string_view name, std::vector<T>& field) {
    // An entry that is no object fails the whole read; it is not skipped.
    return Entries(name, field, [&](const JsonValue& entry, T& value) -> HRESULT {
      const std::optional<JsonObject> object = entry.AsObject();
      if (!object) return Fail(E_INVALIDARG, "The member '{}' holds something that is not an object.", name);
      return Read(*object, value);
    });
  }

  HRESULT Result() const { return hr_; }

 private:
  template <class T>
  static HRESULT Read(const JsonObject& json, T& value) {
    // The nested reader has its own result, which Entries takes over as the outer one's. A fault
    // deep in a dataset thus stops the reading of the whole manifest.
    MemberReader reader(json);
    return Members(reader, value).Result();
  }

  static HRESULT Read(const JsonObject& json, ServiceConfiguration& configuration) {
    return ServiceConfiguration::FromDocument(json, configuration);
  }

  // An array member read entry by entry with `read_one`; absent or null, it leaves the field.
  template <class T, class ReadOne>
  MemberReader& Entries(std::string_view name, std::vector<T>& field, ReadOne read_one) {
    if (FAILED(hr_)) return *this;
    std::optional<JsonArray> list;
    hr_ = json_.Read(name, list);
    if (FAILED(hr_) || !list) return *this;
    // Cleared only once the array is known to be there, so the entries replace what the field
    // held, and [] empties it. If the third entry is bad, the first two remain in the field, which
    // is why FromJson reads into a manifest of its own.
    field.clear();
    for (const JsonValue& entry : *list) {
      T value;
      hr_ = read_one(entry, value);
      if (FAILED(hr_)) return *this;
      field.push_back(std::move(value));
    }
    return *this;
  }

  const JsonObject& json_;
  HRESULT hr_ = S_OK;
};

JsonObject CachingInfoToJson(const CachingInfo& caching) {
  JsonArray levels;
  for (const int level : caching.levels) levels.Add(level);
  JsonObject json{{"levels", levels}};
  // An empty extent is left out, whereas the levels are written even when there are none.
  if (!caching.extent.IsEmpty()) json.Set("extent", ToJson(caching.extent));
  return json;
}

// Appends to the levels already in `caching`, so it expects a fresh one, as FromJson gives it. An
// absent "levels" adds none, and an absent "extent" leaves that field as it is.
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
    // Whole catalog paths are compared, without regard to case, so datasets that share just their
    // name are not taken for one another.
    if (EqualsNoCase(dataset.catalog_path, catalog_path)) return true;
  }
  return false;
}

std::string NewElementId() { return ToString(NewGuid()); }

JsonObject ToJson(const ServiceManifest& manifest) {
  MemberWriter writer;
  // Must stay a reference: ListMembers below adds to the writer's object, and a copy taken here
  // would lack the lists.
  JsonObject& json = ScalarMembers(writer, manifest).Json();
  json.Set("properties", manifest.properties.ToJson());
  // The optional parts are written only when present, so that their absence survives a round trip.
  if (manifest.item_info) json.Set("itemInfo", ToJson(*manifest.item_info));
  if (manifest.tiling_scheme)
    json.Set("tilingScheme", JSONSerializerCarto::QueryJSONCacheInfo(*manifest.tiling_scheme));
  if (manifest.caching_info) json.Set("cachingInfo", CachingInfoToJson(*manifest.caching_info));
  ListMembers(writer, manifest);
  return json;
}

HRESULT FromJson(const JsonObject& json, ServiceManifest& manifest) {
  // Everything is read into this one first, so any failure below leaves the caller's manifest
  // untouched.
  ServiceManifest read;
  MemberReader reader(json);
  // Both calls run on the same reader, so this single check covers scalars and lists. A failure
  // among the scalars keeps the lists from being read.
  RETURN_IF_FAILED(ListMembers(ScalarMembers(reader, read), read).Result());
  std::optional<JsonObject> object;
  RETURN_IF_FAILED(json.Read("properties", object));
  if (object) read.properties = PropertySet::FromJson(*object);
  RETURN_IF_FAILED(json.Read("itemInfo", object));
  // The part is created in place and then filled, so it is present exactly when its object was
  // read, even if that object sets none of its members.
  if (object) RETURN_IF_FAILED(FromJson(*object, read.item_info.emplace()));
  RETURN_IF_FAILED(json.Read("tilingScheme", object));
  if (object) RETURN_IF_FAILED(FromJson(*object, read.tiling_scheme.emplace()));
  RETURN_IF_FAILED(json.Read("cachingInfo", object));
  if (object) RETURN_IF_FAILED(CachingInfoFromJson(*object, read.caching_info.emplace()));
  manifest = std::move(read);
  return S_OK;
}

}  // namespace zandrel
