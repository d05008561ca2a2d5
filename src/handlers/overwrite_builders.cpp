#include "handlers/overwrite_builders.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/client/portal_client.h"

namespace zandrel {
namespace {

constexpr std::string_view kStoredParameters = "publishParameters.json";

// The first element of "layers" or "tables"; none for another key or an empty array.
std::optional<JsonObject> FirstLayerOrTable(const JsonObject& json, std::string_view key) {
  if (!EqualsNoCase(key, "layers") && !EqualsNoCase(key, "tables")) return std::nullopt;
  return json[key].Elements()[0].AsObject();
}

HRESULT ReadStoredParametersFromPortal(std::string_view item_id, JsonObject& parameters) {
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  return portal.GetItemInfoFile(item_id, kStoredParameters, parameters);
}

void ReplaceMember(JsonObject& json, std::string_view name, JsonValue value) {
  json.Remove(name);
  json.Set(name, std::move(value));
}

}  // namespace

HRESULT FSClient::connect(RestConnection& rest, std::string& service_url) const {
  if (!serverConnection.IsOpen()) return E_UNEXPECTED;
  const std::string url = serverConnection.ServiceRestUrl(fullServiceName, serviceType);
  if (url.empty()) return E_UNEXPECTED;
  rest = serverConnection.Rest();
  service_url = url;
  return S_OK;
}

HRESULT FSClient::getResource(std::string_view path, const RequestParameters& parameters, JsonObject& resource) const {
  static constexpr ServerLogger log("FSClient::getResource");
  if (!restConnection || serviceUrl.empty()) return E_UNEXPECTED;
  std::string url = serviceUrl;
  if (!path.empty()) {
    if (url.ends_with('/')) url.pop_back();
    if (!path.starts_with('/')) url += '/';
    url += path;
  }
  if (const HRESULT hr = restConnection->Get(url, resource, parameters); FAILED(hr)) {
    log.Detail("Failed to get resource: {}", url);
    return hr;
  }
  return S_OK;
}

HRESULT OverwritePubParamsBuilder::copyLayerInfoProperties(JsonObject&, const JsonObject&) { return S_OK; }

HRESULT OverwritePubParamsBuilder::getHfsServiceInfo(JsonObject& service_info) {
  const RequestParameters json_format{{"f", "json"}};
  JsonObject root;
  RETURN_IF_FAILED(fs_client_.getResource("", json_format, root));
  for (const std::string_view key : {"layers", "tables"}) {
    JsonArray described;
    for (const JsonValue& element : root[key].Elements()) {
      const JsonValue& id = element["id"];
      if (!id.IsNumber() || !id.AsInt() || *id.AsInt() == -1) return E_FAIL;
      JsonObject resource;
      if (FAILED(fs_client_.getResource(std::to_string(*id.AsInt()), json_format, resource))) return E_FAIL;
      resource.Remove("fields");
      described.Add(resource);
    }
    ReplaceMember(root, key, described);
  }
  service_info = root;
  return S_OK;
}

HRESULT OverwritePubParamsBuilder::getNewLayerInfo(const JsonObject& service_info, JsonObject& publish_parameters) {
  static constexpr ServerLogger log("OverwritePubParamsBuilder::getNewLayerInfo");
  std::optional<JsonObject> source = FirstLayerOrTable(service_info, "layers");
  if (!source) source = FirstLayerOrTable(service_info, "tables");
  if (!source) {
    log.Error("No layers or tables found in hfsServiceInfo.");
    return E_FAIL;
  }
  JsonObject new_layer = source->Clone();
  if (messages_ == nullptr || service_item_id_.empty()) return E_UNEXPECTED;

  JsonObject stored;
  RETURN_IF_FAILED(
      (readStoredParameters ? readStoredParameters : ReadStoredParametersFromPortal)(service_item_id_, stored));
  ReplaceMember(stored, "name", service_name_);
  std::optional<JsonObject> layer_info;
  RETURN_IF_FAILED(getLayerInfo(stored, layer_info));
  if (!layer_info) return E_INVALIDARG;
  if (const std::optional<JsonArray> fields = (*layer_info)["fields"].AsArray()) {
    ReplaceMember(new_layer, "fields", fields->Clone());
  }
  RETURN_IF_FAILED(copyLayerInfoProperties(new_layer, *layer_info));
  RETURN_IF_FAILED(putLayerInfo(stored, new_layer));
  // What the service is now, rather than what it was when the parameters were stored.
  for (const JsonMember& member : service_info) {
    if (EqualsNoCase(member.name, "layers")) continue;
    ReplaceMember(stored, member.name, member.value);
  }
  publish_parameters = stored;
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_CSV::buildPubParams(JsonObject& publish_parameters) {
  JsonObject service_info;
  RETURN_IF_FAILED(getHfsServiceInfo(service_info));
  JsonObject built;
  RETURN_IF_FAILED(getNewLayerInfo(service_info, built));
  if (const std::optional<JsonArray> layers = service_info["layers"].AsArray()) ReplaceMember(built, "layers", *layers);
  publish_parameters = built;
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_CSV::getLayerInfo(const JsonObject& publish_parameters,
                                                    std::optional<JsonObject>& layer_info) {
  layer_info = publish_parameters["layerInfo"].AsObject();
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_CSV::putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) {
  ReplaceMember(publish_parameters, "layerInfo", layer);
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_Excel::buildPubParams(JsonObject& publish_parameters) {
  JsonObject service_info;
  RETURN_IF_FAILED(getHfsServiceInfo(service_info));
  return getNewLayerInfo(service_info, publish_parameters);
}

HRESULT OverwritePubParamsBuilder_Excel::getLayerInfo(const JsonObject& publish_parameters,
                                                      std::optional<JsonObject>& layer_info) {
  layer_info = FirstLayerOrTable(publish_parameters, "layers");
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_Excel::putLayerInfo(JsonObject& publish_parameters, const JsonObject& layer) {
  ReplaceMember(publish_parameters, "layers", JsonArray{layer});
  return S_OK;
}

HRESULT OverwritePubParamsBuilder_Excel::copyLayerInfoProperties(JsonObject& new_layer,
                                                                 const JsonObject& old_layer_info) {
  static constexpr std::string_view kKept[] = {
      "locationType",  "latitudeFieldName",      "longitudeFieldName", "geocodeServiceUrl", "sourceLocale",
      "sourceCountry", "standardizedFieldNames", "addressFields",      "excelSheetId",      "excelSheetName"};
  for (const std::string_view key : kKept) {
    if (const JsonValue* value = old_layer_info.Find(key)) ReplaceMember(new_layer, key, *value);
  }
  return S_OK;
}

HRESULT OverwritePubParamsBuilderFromService::buildPubParams(JsonObject& publish_parameters) {
  JsonObject service_info;
  RETURN_IF_FAILED(getHfsServiceInfo(service_info));
  ReplaceMember(service_info, "name", service_name_);
  publish_parameters = service_info;
  return S_OK;
}

HRESULT OverwritePubParamsBuilderFromService::getLayerInfo(const JsonObject&, std::optional<JsonObject>& layer_info) {
  const std::string tag = fmt::format("OverwritePubParamsBuilder_{}::getLayerInfo", kind_);
  const ServerLogger log(tag);
  log.Error("{}: Invalid code path", kind_);
  layer_info.reset();
  return S_OK;
}

HRESULT OverwritePubParamsBuilderFromService::putLayerInfo(JsonObject&, const JsonObject&) {
  const std::string tag = fmt::format("OverwritePubParamsBuilder_{}::putLayerInfo", kind_);
  const ServerLogger log(tag);
  log.Error("{}: Invalid code path", kind_);
  return S_OK;
}

}  // namespace zandrel
