/*
 * Reads the warehouse part of a feature service definition into typed records. Values that are
 * absent take defaults, and only an entry of the wrong shape is an error.
 */
#include "datastores/cdw/feature_service_info.h"

#include "platform/com/error_info.h"

namespace zandrel {

// The set sorts its names and drops duplicates regardless of case, so "b", "A", "a" come out as
// "A,b" and not in the definition's order.
std::string CdwFeatureServiceLayerInfo::GetOidFieldsAsCsv() const {
  std::string csv;
  for (const std::string& field : oidFields) {
    if (!csv.empty()) csv += ",";
    csv += field;
  }
  return csv;
}

HRESULT CdwFeatureServiceInfo::FromJson(const JsonObject& definition) {
  *this = {};
  const JsonValue& info = definition["serviceInfo"];
  // A definition without "serviceInfo" is valid and leaves every member at its default.
  if (info.IsNull()) return S_OK;
  if (!info.AsObject()) return Fail(E_INVALIDARG, "The definition's \"serviceInfo\" is no object.");
  datastore_id_ = info["datastoreId"].Text();
  service_policy_ = info["servicePolicy"].AsInt().value_or(0);
  for (const JsonValue& entry : info["layers"].Elements()) {
    // Layers read before the faulty entry stay in `layers_`, so the object is of use only after
    // S_OK.
    if (!entry.AsObject()) return Fail(E_INVALIDARG, "A layer of the definition's \"serviceInfo\" is no object.");
    CdwFeatureServiceLayerInfo& layer = layers_.emplace_back();
    layer.queryPolicy = entry["queryPolicy"].AsInt().value_or(static_cast<int>(CdwQueryPolicy::kDynamic));
    for (const JsonValue& field : entry["objectIdFields"].Elements()) {
      if (!field.Text().empty()) layer.oidFields.insert(field.Text());
    }
    layer.layerId = entry["id"].AsInt().value_or(-1);
    layer.layerType = entry["type"].Text();
    layer.sqlQuery = entry["sqlQuery"].Text();
    layer.tableName = entry["tableName"].Text();
    layer.geometryField = entry["geometryField"].Text();
    layer.geometryType = entry["geometryType"].Text();
    layer.tableExtent = entry["tableExtent"].Members();
  }
  return S_OK;
}

}  // namespace zandrel
