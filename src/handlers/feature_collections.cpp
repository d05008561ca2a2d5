/*
 * Turns tables and feature classes into the JSON text of a feature collection, and counts their
 * rows against a limit before that is done. Each layer is written as its definition followed by
 * its features, appended piece by piece to one string that reaches the caller once it is complete.
 * The layers come either from a workspace, sorted by shape, or from one table combined with the
 * layer that the request describes. Exceeding the limit is reported through a flag beside a
 * success code, so a caller has to look at both.
 */
#include <algorithm>

#include "handlers/layer_info.h"
#include "handlers/portal_file_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "portal/publishing/dataset_output.h"

// Feature collections: the layers of an item's data with their features, as a web map holds them.
namespace zandrel {
namespace {

constexpr int kGenerateRowLimit = 4000;

// Appends the features to the text as they are written, without building a second document. The
// callers put a comma before this and a closing brace after it, so what is appended has to be one
// whole member of the layer's object. On failure the text may already hold a part of it.
HRESULT AppendFeatureSet(Table& table, const SpatialReference& target,
                         const PortalFileHandler::GeometryResultOptions& geometry_options, std::string& text) {
  QueryFilter filter;
  filter.output_spatial_reference = target;
  PropertySet options = PortalUtils::MakeQueryOutputOptions();
  options.Set("MaxAllowableOffset", geometry_options.max_allowable_offset);
  options.Set("NumberOfDigitsAfterDecimal", geometry_options.digits_after_decimal);
  return PortalUtils::WriteRecordSetJson(
      options,
      [&](std::string_view part) {
        text += part;
        return S_OK;
      },
      "featureSet", table, filter);
}

}  // namespace

// A number counts only when its own flag is the boolean true: {"generalize": false,
// "maxAllowableOffset": 5} leaves the offset at its default. With the flag set and the number
// missing, the offset becomes 0 and the digits become -2.
PortalFileHandler::GeometryResultOptions PortalFileHandler::GetGeneralizeOptions(const JsonObject& publish_parameters) {
  GeometryResultOptions options;
  if (publish_parameters["generalize"].IsBoolean() && *publish_parameters["generalize"].AsBool()) {
    options.max_allowable_offset = publish_parameters["maxAllowableOffset"].AsDouble().value_or(0);
  }
  if (publish_parameters["reducePrecision"].IsBoolean() && *publish_parameters["reducePrecision"].AsBool()) {
    options.digits_after_decimal = publish_parameters["numberOfDigitsAfterDecimal"].AsInt().value_or(-2);
  }
  return options;
}

HRESULT PortalFileHandler::BuildFeatureCollectionFromWorkspace(const JsonObject& publish_parameters,
                                                               Workspace& workspace, std::string& result) {
  std::vector<TablePtr> feature_classes;
  RETURN_IF_FAILED(CollectWorkspaceFeatureClasses(workspace, feature_classes));
  return AddFeatureCollectionLayers(publish_parameters, feature_classes, result);
}

// Takes the list by value, so that sorting it leaves the caller's order alone. The result is
// assigned at the very end, and a failure on a later layer leaves it as it was.
HRESULT PortalFileHandler::AddFeatureCollectionLayers(const JsonObject& publish_parameters,
                                                      std::vector<TablePtr> feature_classes, std::string& result) {
  // A stable sort keeps feature classes of equal rank in the order in which they were collected.
  std::stable_sort(feature_classes.begin(), feature_classes.end(), ShapeTypeLess);
  const std::optional<JsonObject> target_json = publish_parameters["targetSR"].AsObject();
  if (!target_json) return Fail(E_UNEXPECTED, "The publish parameters have no targetSR.");
  SpatialReference target;
  RETURN_IF_FAILED(FromJson(*target_json, target));

  std::string text = R"({"featureCollection":{"layers":[)";
  for (size_t i = 0; i < feature_classes.size(); ++i) {
    Table& feature_class = *feature_classes[i];
    LayerInfoShp layer;
    RETURN_IF_FAILED(layer.InitFromFeatureClass(feature_class.Name(), feature_class, &target));
    // The id is the position after sorting, so it matches the layer's place in the array. It must
    // be set before the definition is written.
    layer.id = static_cast<int>(i);
    JsonObject definition;
    RETURN_IF_FAILED(layer.WriteJson(definition));
    if (i > 0) text += ',';
    text += R"({"layerDefinition":)";
    text += definition.ToString();
    text += ',';
    RETURN_IF_FAILED(AppendFeatureSet(feature_class, target, GetGeneralizeOptions(publish_parameters), text));
    text += '}';
  }
  text += R"(],"showLegend":true}})";
  result = std::move(text);
  return S_OK;
}

// Describes one generated table. An accepted count of -1 means that nothing was geocoded: the
// geocode results are left out and the rejected count is ignored.
HRESULT PortalFileHandler::BuildGenerateResult(const JsonObject& publish_parameters, Table& table, int accepted,
                                               int rejected, std::string& result) const {
  static constexpr ServerLogger log("Generate");
  std::optional<JsonObject> layer_info = publish_parameters["layerInfo"].AsObject();
  if (!layer_info) {
    // Without a message table of its own the handler reports through an empty one, so the error
    // still reaches the log and the caller.
    static const ServerMsgMgr no_messages;
    return (messages_ ? *messages_ : no_messages).ReportError(E_FAIL, log, Message::kNoLayerInfo);
  }
  // The request's layer becomes the description of what was made, in place.
  if (table.GetFields().empty()) return Fail(E_UNEXPECTED, "The table {} has no fields.", table.Name());
  JsonArray fields;
  RETURN_IF_FAILED(LayerInfo::FieldsToJson(table.GetFields(), fields));
  layer_info->Set("fields", fields);
  const int object_id = table.ObjectIdIndex();
  layer_info->Set("objectIdField", object_id >= 0 ? table.GetFields()[object_id].name : std::string());

  SpatialReference target;
  if (table.IsFeatureClass()) {
    layer_info->Set("minScale", 0);
    layer_info->Set("maxScale", 0);
    // The request's extent is removed first, so that a table whose extent is empty or cannot be
    // read does not keep one that describes other data.
    layer_info->Remove("extent");
    Envelope extent;
    if (SUCCEEDED(table.GetExtent(extent)) && !extent.IsEmpty()) layer_info->Set("extent", ToJson(extent));
    // A missing extent is no failure here, so whatever error information it left is dropped.
    ClearErrorInfo();
    target = table.GetGeometryDef().spatial_reference;
  }
  layer_info->Set("type", table.IsFeatureClass() ? "Feature Layer" : "Table");

  std::string text = R"({"featureCollection":{"layers":[{"layerDefinition":)";
  text += layer_info->ToString();
  text += ',';
  RETURN_IF_FAILED(AppendFeatureSet(table, target, GetGeneralizeOptions(publish_parameters), text));
  text += R"(}],"showLegend":true})";
  if (accepted != -1) {
    text += R"(,"geocodeResults":)";
    text += JsonObject{{"accepted", accepted}, {"rejected", rejected}}.ToString();
  }
  // The outermost brace is closed separately because the geocode results stand beside
  // "featureCollection", not inside it.
  text += '}';
  result = std::move(text);
  return S_OK;
}

// A request can lower the limit but not raise it: 500 gives 500, while 0, a negative number, 5000
// or no number at all gives 4000.
int PortalFileHandler::GenerateRowLimit(const JsonObject& publish_parameters) {
  const int requested = publish_parameters["maxRecordCount"].AsInt().value_or(-1);
  return requested >= 1 && requested < kGenerateRowLimit ? requested : kGenerateRowLimit;
}

HRESULT PortalFileHandler::CheckRecordLimit(Workspace& workspace, const JsonObject& publish_parameters,
                                            bool& exceeded) {
  exceeded = false;
  DatasetNameSet names;
  RETURN_IF_FAILED(CollectWorkspaceDatasets(workspace, names));
  return CheckRecordLimit(names, GenerateRowLimit(publish_parameters), exceeded);
}

// Adds up the rows of the datasets together, not one by one. With a limit of 4000, tables of 2500
// and 1500 rows still pass, and one row more sets the flag.
HRESULT PortalFileHandler::CheckRecordLimit(const DatasetNameSet& names, int limit, bool& exceeded) {
  exceeded = false;
  int64_t total = 0;
  for (const HandlerDatasetName& name : names) {
    WorkspacePtr workspace;
    TablePtr table;
    if (FAILED(Workspace::Open(name.workspace, workspace)) || FAILED(workspace->OpenTable(name.name.name, table))) {
      return Fail(E_UNEXPECTED, "The dataset {} is not a table.", name.name.name);
    }
    int64_t count = 0;
    RETURN_IF_FAILED(table->Count({}, count));
    total += count;
    // The answer is settled here, so the remaining datasets are neither opened nor counted.
    if (total > limit) {
      exceeded = true;
      return S_OK;
    }
  }
  return S_OK;
}

// The list stays filled when the limit is exceeded, and the method still succeeds: the flag is
// what tells a caller to stop. The count runs over the workspace's collected datasets, not over
// this list.
HRESULT PortalFileHandler::CollectFeatureClasses(Workspace& workspace, const JsonObject& publish_parameters,
                                                 std::vector<TablePtr>& feature_classes, bool& exceeded) {
  feature_classes.clear();
  RETURN_IF_FAILED(CollectWorkspaceFeatureClasses(workspace, feature_classes));
  return CheckRecordLimit(workspace, publish_parameters, exceeded);
}

}  // namespace zandrel
