/*
 * Matches the error tables of attribute rules with the data feature classes that the request
 * describes, so that levels can be worked out for the errors. One method drives the work: it
 * collects the error layers, then the data layers, and passes both lists to FloorAwareErrorLayer,
 * first layer by layer and then once more for polygon errors. The collectors share no state but
 * the lists they fill, and they drop entries they cannot use instead of refusing the request.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asynctools/rule_tools.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"

// The levels of the error features that an evaluation of rules made, from the floor-aware layers that the request
// names.
namespace zandrel {
namespace {

constexpr ServerLogger kLevelLog("GPEvaluateRulesAsync::UpdateLevelIdValuesForFloorAwareErrorLayers", kRequestLogCodes);
constexpr ServerLogger kErrorLayersLog("GPEvaluateRulesAsync::CollectFloorAwareErrorLayers", kRequestLogCodes);

}  // namespace

// Returns S_OK on every path, so a failure to set levels does not reach the caller as a failed
// result.
HRESULT GPEvaluateRulesAsync::UpdateLevelIdValuesForFloorAwareErrorLayers(
    Workspace& workspace, const JsonObject& layers, const std::vector<std::string>& service_tables) const {
  FloorAwareErrorLayer::ErrorLayers errors;
  FloorAwareErrorLayer::DataLayers data;
  // The order saves work: without a usable error layer the data layers are not read and their
  // tables not opened.
  if (FAILED(CollectFloorAwareErrorLayers(workspace, layers, errors)) || errors.empty()) return S_OK;
  if (FAILED(CollectFloorAwareLayerInfo(workspace, layers, service_tables, data)) || data.empty()) return S_OK;
  for (const auto& layer : errors) {
    if (const HRESULT hr = FloorAwareErrorLayer::ProcessErrorLayer(layer, data); FAILED(hr)) {
      kLevelLog.Error("GPEvaluateRulesAsync::UpdateLevelIdValuesForFloorAwareErrorLayers() failed. HRESULT={}",
                      static_cast<int32_t>(hr.code));
      // The first layer that fails ends the pass: later layers and the polygon step are skipped,
      // while the layers before it have already been processed.
      return S_OK;
    }
  }
  // Runs after the loop, once every layer has been processed, and takes only the first polygon
  // layer in request order.
  const auto polygons = std::ranges::find_if(errors, [](const auto& layer) {
    return layer->rule_type == ValidationRuleType::kAttribute && layer->error_type == ValidationErrorType::kPolygon;
  });
  if (polygons != errors.end()) {
    IgnoreFailure(FloorAwareErrorLayer::UpdateMissingUnitsOnLevelErrorGeometry(*polygons, data));
  }
  return S_OK;
}

HRESULT GPEvaluateRulesAsync::CollectFloorAwareErrorLayers(Workspace& workspace, const JsonObject& layers,
                                                           FloorAwareErrorLayer::ErrorLayers& found) const {
  const JsonArray entries = layers[RequestKey::kErrorLayers].Elements();
  // An empty list is E_FAIL here, which the caller treats like a list without usable entries:
  // nothing to do.
  if (entries.IsEmpty()) return E_FAIL;
  found.clear();
  for (const JsonValue& entry : entries) {
    ValidationRuleType rule_type = ValidationRuleType::kAttribute;
    ValidationErrorType error_type = ValidationErrorType::kObject;
    // The kinds are tested before the texts are parsed, and rule_type is compared only once both
    // have parsed, so the initial values above never decide anything.
    if (!entry[RequestKey::kRuleType].IsString() || !entry[RequestKey::kErrorType].IsString() ||
        FAILED(GetRuleTypeFromJSONString(entry[RequestKey::kRuleType].Text(), rule_type)) ||
        FAILED(GetErrorTypeFromJSONString(entry[RequestKey::kErrorType].Text(), error_type)) ||
        rule_type != ValidationRuleType::kAttribute) {
      continue;
    }
    TablePtr table;
    const HRESULT opened = OpenErrorTable(workspace, error_type, table);
    if (FAILED(opened)) {
      kErrorLayersLog.Error("Failed collecting floor-aware error layers. HRESULT={}",
                            static_cast<int32_t>(opened.code));
      // Unlike an unusable entry, a table that fails to open discards the whole collection,
      // including layers already found.
      return E_FAIL;
    }
    // S_FALSE is a success code that FAILED lets through, so it needs its own test before the
    // table is used.
    if (opened == S_FALSE) continue;
    const int level = table->FindField(kLevelIdField);
    const GeometryType shape = table->GetGeometryDef().type;
    // Index 0 is a valid field; only a negative one means that the table has no level field.
    if (level < 0 || shape == GeometryType::kNull) continue;
    found.push_back(std::make_shared<FloorAwareErrorLayer::FloorAwareErrorLayerInfo>(
        FloorAwareErrorLayer::FloorAwareErrorLayerInfo{.rule_type = rule_type,
                                                       .error_type = error_type,
                                                       .error_table = table,
                                                       .level_field_index = level,
                                                       .geometry_type = shape}));
  }
  return S_OK;
}

HRESULT GPEvaluateRulesAsync::CollectFloorAwareLayerInfo(Workspace& workspace, const JsonObject& layers,
                                                         const std::vector<std::string>& service_tables,
                                                         FloorAwareErrorLayer::DataLayers& found) const {
  const JsonArray entries = layers[RequestKey::kDataLayers].Elements();
  if (entries.IsEmpty()) return E_FAIL;
  found.clear();
  for (const JsonValue& entry : entries) {
    const auto id = entry[RequestKey::kFeatureClassId].AsInt();
    const auto index = entry[RequestKey::kFloorFieldIndex].AsInt();
    const auto name = entry[RequestKey::kDatasetName].AsString();
    const auto type = entry[RequestKey::kGeometryType].AsString();
    const auto field = entry[RequestKey::kFloorField].AsString();
    // This asks whether each value is present, not whether it is zero: a floor field index of 0
    // passes.
    if (!id || !index || !name || !type || !field) continue;
    const std::optional<GeometryType> geometry = ParseGeometryType(*type);
    TablePtr table;
    // The order matters: a name is checked against the service's tables before it is opened, and
    // the table is used only after opening succeeded.
    if (!geometry || *geometry == GeometryType::kNull || !IsServiceTable(workspace, service_tables, *name) ||
        FAILED(workspace.OpenTable(*name, table)) || !table->IsFeatureClass()) {
      continue;
    }
    // The first usable entry for an id wins. Of two valid entries with id 7 the second is dropped,
    // but an entry rejected above does not block a later one with its id.
    if (std::ranges::any_of(found, [&](const auto& layer) { return layer->feature_class_id == *id; })) continue;
    found.push_back(std::make_shared<FloorAwareErrorLayer::FloorAwareLayerInfo>(
        FloorAwareErrorLayer::FloorAwareLayerInfo{.feature_class = table,
                                                  .feature_class_id = *id,
                                                  .dataset_name = *name,
                                                  .floor_field = *field,
                                                  .floor_field_index = *index,
                                                  .geometry_type = *geometry}));
  }
  return S_OK;
}

}  // namespace zandrel
