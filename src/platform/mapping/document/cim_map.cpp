#include "platform/mapping/document/cim_map.h"

#include <map>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

class CimReader {
 public:
  explicit CimReader(const JsonObject& document) {
    for (const std::string_view list : {"layerDefinitions", "tableDefinitions"}) {
      for (const JsonValue& definition : document[list].Elements()) {
        const std::string uri = definition["uRI"].Text();
        if (!uri.empty()) by_uri_.emplace(uri, definition.Members());
      }
    }
  }

  HRESULT ReadLayerByUri(const std::string& uri, Layer& layer) {
    const auto found = by_uri_.find(uri);
    if (found == by_uri_.end()) return Fail(E_INVALIDARG, "The map document has no layer '{}'.", uri);
    // A group that holds itself would never end.
    if (!reading_.insert(uri).second) return Fail(E_INVALIDARG, "The layer '{}' holds itself.", uri);
    const HRESULT hr = ReadLayer(found->second, layer);
    reading_.erase(uri);
    return hr;
  }

  HRESULT ReadLayer(const JsonObject& definition, Layer& layer) {
    const std::string type = definition["type"].Text();
    layer.name = definition["name"].Text();
    layer.visible = definition["visibility"].AsBool().value_or(true);
    layer.scales = {definition["minScale"].AsDouble().value_or(0), definition["maxScale"].AsDouble().value_or(0)};
    if (const std::optional<int> id = definition["serviceLayerID"].AsInt(); id && *id >= 0) layer.id = *id;
    if (EqualsNoCase(type, "CIMGroupLayer")) {
      layer.type = LayerType::kGroup;
      for (const JsonValue& uri : definition["layers"].Elements()) {
        RETURN_IF_FAILED(ReadLayerByUri(uri.Text(), layer.layers.emplace_back()));
      }
      return S_OK;
    }
    if (!EqualsNoCase(type, "CIMFeatureLayer")) {
      return Fail(E_INVALIDARG, "The layer '{}' is of the type '{}', which a map service cannot draw.", layer.name,
                  type);
    }
    layer.type = LayerType::kFeature;
    const JsonObject table = definition["featureTable"].Members();
    layer.definition_query = table["definitionExpression"].Text();
    return ReadData(table["dataConnection"], layer);
  }

  static HRESULT ReadTable(const JsonObject& definition, Layer& table) {
    table.type = LayerType::kTable;
    table.name = definition["name"].Text();
    if (const std::optional<int> id = definition["serviceTableID"].AsInt(); id && *id >= 0) table.id = *id;
    table.definition_query = definition["definitionExpression"].Text();
    return ReadData(definition["dataConnection"], table);
  }

  static HRESULT ReadData(const JsonValue& connection, Layer& layer) {
    const std::optional<JsonObject> object = connection.AsObject();
    if (!object) return Fail(E_INVALIDARG, "The layer '{}' has no data connection.", layer.name);
    return DataConnectionFromJson(*object, layer.data);
  }

 private:
  std::map<std::string, JsonObject> by_uri_;
  std::set<std::string> reading_;
};

}  // namespace

HRESULT MapDocumentFromCimJson(const JsonObject& document, MapDocument& map_document) {
  CimReader reader(document);
  MapDocument result;
  Map& map = result.maps.emplace_back();
  const JsonObject definition = document["mapDefinition"].Members();
  if (const std::string name = definition["name"].Text(); !name.empty()) map.name = name;
  if (const std::optional<JsonObject> reference = definition["spatialReference"].AsObject()) {
    RETURN_IF_FAILED(FromJson(*reference, map.spatial_reference));
  }
  if (definition.Has("layers") || definition.Has("standaloneTables")) {
    for (const JsonValue& uri : definition["layers"].Elements()) {
      RETURN_IF_FAILED(reader.ReadLayerByUri(uri.Text(), map.layers.emplace_back()));
    }
    std::map<std::string, JsonObject> tables;
    for (const JsonValue& table : document["tableDefinitions"].Elements()) {
      tables.emplace(table["uRI"].Text(), table.Members());
    }
    for (const JsonValue& uri : definition["standaloneTables"].Elements()) {
      const auto found = tables.find(uri.Text());
      if (found == tables.end()) return Fail(E_INVALIDARG, "The map document has no table '{}'.", uri.Text());
      RETURN_IF_FAILED(CimReader::ReadTable(found->second, map.tables.emplace_back()));
    }
  } else {
    // The members of a group come with it.
    std::set<std::string> in_groups;
    for (const JsonValue& layer : document["layerDefinitions"].Elements()) {
      for (const JsonValue& uri : layer["layers"].Elements()) in_groups.insert(uri.Text());
    }
    for (const JsonValue& layer : document["layerDefinitions"].Elements()) {
      if (in_groups.contains(layer["uRI"].Text())) continue;
      RETURN_IF_FAILED(reader.ReadLayer(layer.Members(), map.layers.emplace_back()));
    }
    for (const JsonValue& table : document["tableDefinitions"].Elements()) {
      RETURN_IF_FAILED(CimReader::ReadTable(table.Members(), map.tables.emplace_back()));
    }
  }
  if (map.layers.empty() && map.tables.empty()) return Fail(E_INVALIDARG, "The map document has no layer or table.");
  map_document = std::move(result);
  return S_OK;
}

}  // namespace zandrel
