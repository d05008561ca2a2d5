#include "handlers/publish_parameters.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// Replaces `reference` with the one of the member when it is an object; a member that cannot be read fails, and
// leaves the reference unknown.
HRESULT ReadSpatialReference(const JsonObject& json, std::string_view key, SpatialReference& reference) {
  const std::optional<JsonObject> member = json[key].AsObject();
  if (!member) return S_OK;
  reference = {};
  SpatialReference read;
  RETURN_IF_FAILED(FromJson(*member, read));
  if (read.IsUnknown()) return Fail(E_INVALIDARG, "The member {} holds no spatial reference.", key);
  reference = read;
  return S_OK;
}

HRESULT WriteSpatialReference(const SpatialReference& reference, std::string_view key, JsonObject& json) {
  if (reference.IsUnknown()) return Fail(E_FAIL, "There is no spatial reference to write as {}.", key);
  json.Set(key, ToJson(reference));
  return S_OK;
}

// Only an integer member, not text that reads as one.
void ReadInteger(const JsonObject& json, std::string_view key, int& target) {
  if (const JsonValue& member = json[key]; member.GetKind() == JsonValue::Kind::kInteger) {
    target = member.AsInt().value_or(target);
  }
}

JsonValue OptionalObject(const std::optional<JsonObject>& object) { return object ? JsonValue(*object) : JsonValue(); }

SpatialReference FromWkid(int wkid) {
  SpatialReference reference;
  if (FAILED(SpatialReference::FromWkid(wkid, reference))) ClearErrorInfo();
  return reference;
}

}  // namespace

LocationInfo::LocationInfo() : sourceSR(FromWkid(kWgs84Wkid)) {}

bool LocationInfo::IsGridReference() const {
  return EqualsNoCase(coordinateFieldType, "MGRS") || EqualsNoCase(coordinateFieldType, "USNG");
}

HRESULT LocationInfo::ReadJson(const JsonObject* json_pointer) {
  if (json_pointer == nullptr) return E_POINTER;
  const JsonObject& json = *json_pointer;
  ReadJsonString(json, "locationType", locationType);
  if (EqualsNoCase(locationType, "coordinates")) {
    const std::string type = json["coordinateFieldType"].Text();
    if (EqualsNoCase(type, "MGRS") || EqualsNoCase(type, "USNG")) {
      ReadJsonString(json, "coordinateFieldName", coordinateFieldName);
      ReadJsonString(json, "coordinateFieldType", coordinateFieldType);
    } else {
      ReadJsonString(json, "latitudeFieldName", latitudeFieldName);
      ReadJsonString(json, "longitudeFieldName", longitudeFieldName);
    }
    return ReadSpatialReference(json, "sourceSR", sourceSR);
  }
  if (EqualsNoCase(locationType, "address")) {
    if (json.Has("addressTemplate")) {
      multiFieldAddress = false;
      ReadJsonString(json, "addressTemplate", addressTemplate);
    } else {
      multiFieldAddress = true;
      ReadJsonString(json, "sourceCountry", sourceCountry);
      ReadJsonString(json, "sourceLocale", sourceLocale);
      ReadJsonString(json, "geocodeServiceUrl", geocodeServiceUrl);
      ReadJsonObject(json, "addressFields", addressFields);
      ReadJsonObject(json, "standardizedFieldNames", standardizedFieldNames);
    }
  }
  return S_OK;
}

HRESULT LocationInfo::WriteJson(JsonObject& json) const {
  if (EqualsNoCase(locationType, "coordinates")) {
    if (IsGridReference()) {
      json.Set("coordinateFieldType", coordinateFieldType);
      json.Set("coordinateFieldName", coordinateFieldName);
    } else {
      json.Set("latitudeFieldName", latitudeFieldName);
      json.Set("longitudeFieldName", longitudeFieldName);
    }
    return WriteSpatialReference(sourceSR, "sourceSR", json);
  }
  if (!EqualsNoCase(locationType, "address")) return S_OK;
  if (multiFieldAddress) {
    if (!sourceCountry.empty()) json.Set("sourceCountry", sourceCountry);
    if (!sourceLocale.empty()) json.Set("sourceLocale", sourceLocale);
    if (!geocodeServiceUrl.empty()) json.Set("geocodeServiceUrl", geocodeServiceUrl);
    json.Set("addressFields", OptionalObject(addressFields));
    json.Set("standardizedFieldNames", OptionalObject(standardizedFieldNames));
  } else if (!addressTemplate.empty()) {
    json.Set("addressTemplate", addressTemplate);
  }
  return S_OK;
}

HRESULT LayerInfoExcelSheet::ReadJson(const JsonObject* json) {
  if (json == nullptr) return S_FALSE;
  RETURN_IF_FAILED(LayerInfo::ReadJson(json));
  RETURN_IF_FAILED(location.ReadJson(json));
  ReadInteger(*json, "excelSheetId", excelSheetId);
  ReadJsonString(*json, "excelSheetName", excelSheetName);
  return S_OK;
}

HRESULT LayerInfoExcelSheet::WriteJson(JsonObject& out) const {
  JsonObject json;
  RETURN_IF_FAILED(LayerInfo::WriteJson(json));
  json.Set("locationType", location.locationType);
  RETURN_IF_FAILED(location.WriteJson(json));
  json.Set("excelSheetId", excelSheetId);
  json.Set("excelSheetName", excelSheetName);
  out = std::move(json);
  return S_OK;
}

PublishParameters::PublishParameters()
    : targetSR(FromWkid(kWebMercatorWkid)),
      editorTrackingInfo(JsonObject{{"enableEditorTracking", false},
                                    {"enableOwnershipAccessControl", false},
                                    {"allowOthersToUpdate", true},
                                    {"allowOthersToDelete", false}}) {}

HRESULT PublishParameters::ReadJson(const JsonObject* json_pointer) {
  if (json_pointer == nullptr) return E_INVALIDARG;
  const JsonObject& json = *json_pointer;
  ReadJsonString(json, "type", type);
  ReadJsonString(json, "name", name);
  ReadJsonString(json, "sourceUrl", sourceUrl);
  ReadInteger(json, "maxRecordCount", maxRecordCount);
  RETURN_IF_FAILED(ReadSpatialReference(json, "targetSR", targetSR));
  ReadJsonObject(json, "editorTrackingInfo", editorTrackingInfo);
  return S_OK;
}

HRESULT PublishParameters::WriteJson(JsonObject& out) const {
  JsonObject json{{"type", type}, {"name", name}, {"sourceUrl", sourceUrl}, {"maxRecordCount", maxRecordCount}};
  RETURN_IF_FAILED(WriteSpatialReference(targetSR, "targetSR", json));
  json.Set("editorTrackingInfo", OptionalObject(editorTrackingInfo));
  out = std::move(json);
  return S_OK;
}

HRESULT PublishParametersCsv::ReadJson(const JsonObject* json) {
  RETURN_IF_FAILED(PublishParameters::ReadJson(json));
  ReadJsonString(*json, "columnDelimiter", columnDelimiter);
  RETURN_IF_FAILED(location.ReadJson(json));
  const std::optional<JsonObject> layer_json = (*json)["layerInfo"].AsObject();
  RETURN_IF_FAILED(layer.ReadJson(layer_json ? &*layer_json : nullptr));
  return S_OK;
}

HRESULT PublishParametersCsv::WriteJson(JsonObject& out) const {
  JsonObject json;
  RETURN_IF_FAILED(PublishParameters::WriteJson(json));
  json.Set("locationType", location.locationType);
  RETURN_IF_FAILED(location.WriteJson(json));
  json.Set("columnDelimiter", columnDelimiter);
  JsonObject layer_json;
  RETURN_IF_FAILED(layer.WriteJson(layer_json));
  json.Set("layerInfo", layer_json);
  out = std::move(json);
  return S_OK;
}

PublishParametersShp::PublishParametersShp() {
  type = "shape";
  maxRecordCount = -1;
  layer.maxRecordCount = -1;
}

HRESULT PublishParametersShp::ReadJson(const JsonObject* json) {
  RETURN_IF_FAILED(PublishParameters::ReadJson(json));
  const std::optional<JsonObject> layer_json = (*json)["layerInfo"].AsObject();
  RETURN_IF_FAILED(layer.ReadJson(layer_json ? &*layer_json : nullptr));
  return S_OK;
}

HRESULT PublishParametersShp::WriteJson(JsonObject& out) const {
  JsonObject json;
  RETURN_IF_FAILED(PublishParameters::WriteJson(json));
  JsonObject layer_json;
  RETURN_IF_FAILED(layer.WriteJson(layer_json));
  json.Set("layerInfo", layer_json);
  out = std::move(json);
  return S_OK;
}

HRESULT PublishParametersShp::SetLayerInfoFromFeatureClass(Table* feature_class) {
  if (feature_class == nullptr) return E_FAIL;
  name = feature_class->Name();
  return layer.InitFromFeatureClass(name, *feature_class, &targetSR);
}

HRESULT PublishParametersExcelWorkbook::ReadJson(const JsonObject* json) {
  RETURN_IF_FAILED(PublishParameters::ReadJson(json));
  const std::optional<JsonArray> layers = (*json)["layers"].AsArray();
  if (!layers) return S_OK;
  for (const JsonValue& element : *layers) {
    const std::optional<JsonObject> object = element.AsObject();
    if (!object) continue;
    LayerInfoExcelSheet sheet;
    RETURN_IF_FAILED(sheet.ReadJson(&*object));
    sheets.push_back(std::move(sheet));
  }
  return S_OK;
}

HRESULT PublishParametersExcelWorkbook::WriteJson(JsonObject& out) const {
  JsonObject json;
  RETURN_IF_FAILED(PublishParameters::WriteJson(json));
  JsonArray layers;
  for (const LayerInfoExcelSheet& sheet : sheets) {
    JsonObject sheet_json;
    RETURN_IF_FAILED(sheet.WriteJson(sheet_json));
    layers.Add(sheet_json);
  }
  json.Set("layers", layers);
  out = std::move(json);
  return S_OK;
}

void PublishParametersExcelWorkbook::SetDefaultDrawingInfo() {
  for (LayerInfoExcelSheet& sheet : sheets) sheet.SetDefaultDrawingInfo();
}

}  // namespace zandrel
