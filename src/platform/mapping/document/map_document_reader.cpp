/*
 * Builds a MapDocument from its JSON file. Load parses the file and gives it to a DocumentReader,
 * which descends from the document to its maps, layers and data connections and resolves relative
 * paths against the file's folder. The first failure ends the reading; one inside a layer gains
 * the layer's name on its way up, and Load adds the file's path. IDs are given out at the end of
 * each map, when its layers and tables are all known. The caller's document is replaced only after
 * everything has been read.
 */
#include <algorithm>
#include <iterator>
#include <set>

#include "platform/mapping/document/internal/document_format.h"
#include "platform/mapping/document/internal/json_members.h"
#include "platform/mapping/document/map_document.h"

// Reading a map document from its JSON.
namespace zandrel {
namespace {

HRESULT ReadMapType(const JsonObject& json, MapType& type) {
  int code = static_cast<int>(MapType::kMap);
  RETURN_IF_FAILED(ReadIfPresent(json, "mapType", code));
  // Checked before the cast, so that no value outside the enumeration gets in. The test relies on
  // the codes running without gaps from kMap to kGlobalScene.
  if (code < static_cast<int>(MapType::kMap) || code > static_cast<int>(MapType::kGlobalScene)) {
    return Fail(E_INVALIDARG, "'mapType' is 0, 1 or 2, not {}.", code);
  }
  type = static_cast<MapType>(code);
  return S_OK;
}

// Lists each group before its members, which is the order in which AssignLayerIds numbers them.
// The pointers lead into the vectors, so no layer may be added or removed while they are in use.
void Flatten(std::vector<Layer>& layers, std::vector<Layer*>& all) {
  for (Layer& layer : layers) {
    all.push_back(&layer);
    Flatten(layer.layers, all);
  }
}

// Those that have no ID get the lowest free ones, in the order of the document.
HRESULT AssignLayerIds(Map& map) {
  std::vector<Layer*> all;
  Flatten(map.layers, all);
  Flatten(map.tables, all);
  std::set<int> taken;
  for (const Layer* layer : all) {
    // The insertion reports a duplicate, across layers and tables alike. An ID of -1 in the file
    // counts as having none, while -2 is refused.
    if (layer->id != kNoLayerId && (layer->id < 0 || !taken.insert(layer->id).second)) {
      return Fail(E_INVALIDARG, "The ID {} of the layer '{}' is negative or already taken.", layer->id, layer->name);
    }
  }
  // The given IDs are all collected before this pass, so none that stands later in the document is
  // handed out. For three layers with no ID, 0 and no ID, the first gets 1 and the last 2. An ID
  // given here need not enter the set, because the counter moves past it.
  int next = 0;
  for (Layer* layer : all) {
    while (taken.contains(next)) ++next;
    if (layer->id == kNoLayerId) layer->id = next++;
  }
  return S_OK;
}

HRESULT ReadTimeReference(const JsonObject& json, std::optional<TimeReference>& reference) {
  if (json["timeReference"].IsNull()) return S_OK;
  JsonObject member;
  RETURN_IF_FAILED(json.Require("timeReference", member));
  TimeReference read;
  // The one member that a time reference cannot do without; when it is missing, the document fails
  // to load.
  RETURN_IF_FAILED(member.Require("timeZone", read.time_zone));
  RETURN_IF_FAILED(ReadIfPresent(member, "respectsDaylightSaving", read.respects_daylight_saving));
  reference = std::move(read);
  return S_OK;
}

// [start, end], either of which may be null.
HRESULT ReadTimeExtent(const JsonObject& json, TimeExtent& extent) {
  JsonArray ends;
  RETURN_IF_FAILED(ReadIfPresent(json, "timeExtent", ends));
  // An absent, null or empty list leaves the extent as it was.
  if (ends.IsEmpty()) return S_OK;
  std::vector<std::optional<int64_t>> values;
  for (const JsonValue& end : ends) {
    // A null passes as an open end: [null, 1000] gives an extent without a start that ends at
    // 1000. Text in either place is refused.
    if (!end.IsNull() && !end.AsInt64()) return Fail(E_INVALIDARG, "A time extent holds times in milliseconds.");
    values.push_back(end.AsInt64());
  }
  if (values.size() != 2) return Fail(E_INVALIDARG, "A time extent has a start and an end.");
  extent = {values[0], values[1]};
  return S_OK;
}

HRESULT ReadLayerTime(const JsonObject& json, std::optional<LayerTime>& time) {
  if (json["timeInfo"].IsNull()) return S_OK;
  JsonObject member;
  RETURN_IF_FAILED(json.Require("timeInfo", member));
  // Read apart, so that the layer's time is set only when each member could be read. Without
  // "timeInfo" it stays empty, which differs from a time whose members are all defaults.
  LayerTime read;
  RETURN_IF_FAILED(ReadIfPresent(member, "supportsTime", read.supports_time));
  RETURN_IF_FAILED(ReadIfPresent(member, "startTimeField", read.start_field));
  RETURN_IF_FAILED(ReadIfPresent(member, "endTimeField", read.end_field));
  RETURN_IF_FAILED(ReadIfPresent(member, "timeValueFormat", read.time_format));
  RETURN_IF_FAILED(ReadTimeReference(member, read.reference));
  RETURN_IF_FAILED(ReadTimeExtent(member, read.extent));
  time = std::move(read);
  return S_OK;
}

HRESULT ReadMapTime(const JsonObject& json, std::optional<MapTime>& time) {
  if (json["timeInfo"].IsNull()) return S_OK;
  JsonObject member;
  RETURN_IF_FAILED(json.Require("timeInfo", member));
  MapTime read;
  RETURN_IF_FAILED(ReadTimeReference(member, read.reference));
  RETURN_IF_FAILED(ReadTimeExtent(member, read.extent));
  time = std::move(read);
  return S_OK;
}

HRESULT ReadTransformation(const JsonObject& json, GeographicTransformation& transformation) {
  RETURN_IF_FAILED(ReadIfPresent(json, "wkid", transformation.wkid));
  RETURN_IF_FAILED(ReadIfPresent(json, "wkt", transformation.wkt));
  // Either one is enough. A WKID counts only when it is positive, so 0 without a definition is
  // refused.
  if (transformation.wkid <= 0 && transformation.wkt.empty()) {
    return Fail(E_INVALIDARG, "A datum transformation needs a WKID or a definition.");
  }
  RETURN_IF_FAILED(ReadObjectIfPresent(json, "fromSR", transformation.from));
  RETURN_IF_FAILED(ReadObjectIfPresent(json, "toSR", transformation.to));
  return ReadIfPresent(json, "forward", transformation.forward);
}

// The folder is the reader's only state and serves ReadConnection alone. The methods are const and
// put what they read into their arguments.
class DocumentReader {
 public:
  explicit DocumentReader(FileSystemPath folder) : folder_(std::move(folder)) {}

  HRESULT Read(const JsonObject& json, MapDocument& document) const {
    int version = kFormatVersion;
    RETURN_IF_FAILED(ReadIfPresent(json, "version", version));
    // Only a newer file format is refused. The version of the content, read next, is kept without
    // a check.
    if (version > kFormatVersion) return Fail(E_NOTIMPL, "Its version, {}, is newer than this program.", version);
    RETURN_IF_FAILED(ReadIfPresent(json, "documentVersion", document.version));
    RETURN_IF_FAILED(ReadListIfPresent(json, "maps", document.maps,
                                       [this](const JsonObject& element, Map& map) { return ReadMap(element, map); }));
    // A layout that is no object is passed over like an absent one, but an object that cannot be
    // read fails the whole document.
    if (const std::optional<JsonObject> layout = json["layout"].AsObject()) {
      PageLayout read;
      if (const HRESULT hr = FromJson(*layout, read); FAILED(hr)) {
        return Fail(hr, "Its layout cannot be read. {}", DescribeFailure(hr));
      }
      document.layout = std::move(read);
    }
    // Callers count on at least one map, as the first is the default, so an absent list and an
    // empty one both fail.
    return document.maps.empty() ? Fail(E_INVALIDARG, "It has no maps.") : S_OK;
  }

 private:
  HRESULT ReadMap(const JsonObject& json, Map& map) const {
    RETURN_IF_FAILED(ReadIfPresent(json, "name", map.name));
    RETURN_IF_FAILED(ReadMapType(json, map.type));
    RETURN_IF_FAILED(ReadIfPresent(json, "description", map.description));
    RETURN_IF_FAILED(ReadIfPresent(json, "copyright", map.copyright));
    RETURN_IF_FAILED(ReadIfPresent(json, "metadata", map.metadata));
    RETURN_IF_FAILED(ReadObjectIfPresent(json, "spatialReference", map.spatial_reference));
    Envelope domain;
    RETURN_IF_FAILED(ReadObjectIfPresent(json, "xyDomain", domain));
    // The file keeps the domain beside the spatial reference, so the two are joined here, once
    // both are read.
    map.spatial_reference = map.spatial_reference.WithDomain(domain);
    RETURN_IF_FAILED(ReadObjectIfPresent(json, "fullExtent", map.full_extent));
    RETURN_IF_FAILED(ReadObjectIfPresent(json, "initialExtent", map.initial_extent));
    RETURN_IF_FAILED(FromJson(json["background"], map.background));
    RETURN_IF_FAILED(ReadScales(json, map.scales));
    RETURN_IF_FAILED(ReadMapTime(json, map.time));
    RETURN_IF_FAILED(ReadListIfPresent(json, "datumTransformations", map.datum_transformations, ReadTransformation));
    RETURN_IF_FAILED(ReadLayers(json, "layers", map.layers));
    RETURN_IF_FAILED(ReadLayers(json, "tables", map.tables));
    // The type names have none for a table, so the type that ReadLayer set is replaced here,
    // according to the list.
    for (Layer& table : map.tables) table.type = LayerType::kTable;
    // Has to come after both lists, because layers and tables share one range of IDs.
    return AssignLayerIds(map);
  }

  HRESULT ReadLayers(const JsonObject& json, std::string_view name, std::vector<Layer>& layers) const {
    return ReadListIfPresent(json, name, layers, [this](const JsonObject& element, Layer& layer) {
      // Groups come back here through ReadLayer, so messages nest: a fault in B within the group A
      // reads "Layer 'A': Layer 'B': " and then the reason.
      const HRESULT hr = ReadLayer(element, layer);
      return FAILED(hr) ? Fail(hr, "Layer '{}': {}", layer.name, DescribeFailure(hr)) : S_OK;
    });
  }

  HRESULT ReadLayer(const JsonObject& json, Layer& layer) const {
    // Read first, so that a failure in a later member can name the layer.
    RETURN_IF_FAILED(json.Require("name", layer.name));
    RETURN_IF_FAILED(ReadIfPresent(json, "id", layer.id));
    RETURN_IF_FAILED(ReadLayerType(json, layer.type));
    RETURN_IF_FAILED(ReadIfPresent(json, "visible", layer.visible));
    RETURN_IF_FAILED(ReadIfPresent(json, "opacity", layer.opacity));
    if (layer.opacity < 0 || layer.opacity > 1) return Fail(E_INVALIDARG, "The opacity must be from 0 to 1.");
    RETURN_IF_FAILED(ReadScales(json, layer.scales));
    RETURN_IF_FAILED(ReadIfPresent(json, "metadata", layer.metadata));
    RETURN_IF_FAILED(ReadIfPresent(json, "useSourceMetadata", layer.use_source_metadata));
    // A group ends here: a connection, renderer, labels or fields given for it are not read.
    if (layer.type == LayerType::kGroup) return ReadLayers(json, "layers", layer.layers);

    RETURN_IF_FAILED(ReadConnection(json, layer.data));
    RETURN_IF_FAILED(ReadListIfPresent(
        json, "sources", layer.sources,
        [this](const JsonObject& element, DataConnection& source) { return ReadConnection(element, source); }));
    RETURN_IF_FAILED(ReadIfPresent(json, "rasterFunction", layer.raster_function));
    RETURN_IF_FAILED(ReadIfPresent(json, "definitionQuery", layer.definition_query));
    RETURN_IF_FAILED(ReadObjectIfPresent(json, "areaOfInterest", layer.area_of_interest));
    RETURN_IF_FAILED(ReadListIfPresent(json, "fields", layer.fields, ReadField));
    RETURN_IF_FAILED(ReadIfPresent(json, "displayField", layer.display_field));
    RETURN_IF_FAILED(ReadLayerTime(json, layer.time));
    RETURN_IF_FAILED(ReadIfPresent(json, "serviceDefinition", layer.service_definition));
    RETURN_IF_FAILED(ReadListIfPresent(json, "labels", layer.labels, [](const JsonObject& element, LabelClass& label) {
      return FromJson(element, label);
    }));
    // The renderer is created only when the member is there, so that a layer without one keeps
    // none and gets the default symbol.
    return json["renderer"].IsNull() ? S_OK : ReadObjectIfPresent(json, "renderer", layer.renderer.emplace());
  }

  HRESULT ReadConnection(const JsonObject& json, DataConnection& data) const {
    std::string path;
    RETURN_IF_FAILED(ReadIfPresent(json, "path", path));
    data.path = path;
    // For a document in "/maps", "data/a.gdb" becomes "/maps/data/a.gdb". An empty path stays
    // empty, since joined to the folder it would name the folder itself and the layer would seem
    // to have a source.
    if (!path.empty() && !data.path.IsAbsolute()) data.path = (folder_ / path).Absolute();
    RETURN_IF_FAILED(ReadIfPresent(json, "connectionString", data.connection_string));
    RETURN_IF_FAILED(ReadIfPresent(json, "dataset", data.dataset));
    if (const JsonValue* query = json.Find("queryLayer")) return QueryLayerFromJson(query->Members(), data.query);
    return S_OK;
  }

  static HRESULT ReadLayerType(const JsonObject& json, LayerType& type) {
    // Without a "type", a layer that has a "layers" member is a group and any other a feature
    // layer.
    std::string name = json.Has("layers") ? "group" : "feature";
    RETURN_IF_FAILED(ReadIfPresent(json, "type", name));
    const auto* const found = std::ranges::find(kLayerTypeNames, name);
    if (found == std::end(kLayerTypeNames)) return Fail(E_INVALIDARG, "There is no layer type '{}'.", name);
    // The position in the list is the enumerator's value: "raster" at 1 becomes kRaster. The names
    // must therefore keep the order of LayerType.
    type = static_cast<LayerType>(found - kLayerTypeNames);
    return S_OK;
  }

  static HRESULT ReadScales(const JsonObject& json, ScaleRange& scales) {
    RETURN_IF_FAILED(ReadIfPresent(json, "minScale", scales.min_scale));
    return ReadIfPresent(json, "maxScale", scales.max_scale);
  }

  static HRESULT ReadField(const JsonObject& json, FieldDescription& field) {
    RETURN_IF_FAILED(json.Require("name", field.name));
    RETURN_IF_FAILED(ReadIfPresent(json, "alias", field.alias));
    return ReadIfPresent(json, "visible", field.visible);
  }

  FileSystemPath folder_;
};

}  // namespace

HRESULT ReadGeographicTransformation(const JsonObject& json, GeographicTransformation& transformation) {
  // Cleared first, because ReadTransformation leaves absent members alone and values from an
  // earlier use would otherwise remain.
  transformation = {};
  return ReadTransformation(json, transformation);
}

HRESULT MapDocument::Load(const FileSystemPath& path, MapDocument& document) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, json));
  MapDocument read;
  // Made absolute before the parent is taken: a bare file name has no folder of its own to resolve
  // the layers' paths against.
  if (const HRESULT hr = DocumentReader(path.Absolute().Parent()).Read(json, read); FAILED(hr)) {
    return Fail(hr, "Cannot read the map document '{}'. {}", path.Text(), DescribeFailure(hr));
  }
  document = std::move(read);
  return S_OK;
}

}  // namespace zandrel
