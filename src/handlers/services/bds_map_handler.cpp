#include "handlers/services/bds_map_handler.h"

#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

HRESULT FeatureServiceToBdsMSHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToBdsMSHandler");
}

HRESULT FeatureServiceToBdsMSHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                              JsonObject* publish_options, std::string&) {
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {"BDSMapService"}));
  RETURN_IF_FAILED(ResolveServiceUrl());
  ServiceConfiguration source;
  RETURN_IF_FAILED(GetSourceServiceConfiguration(source));
  if (!source.IsHosted()) return SetErrorInfo(E_INVALIDARG, "Unable to publish non-hosted service");
  if (!EqualsNoCase(source.Type(), "FeatureServer")) {
    return SetErrorInfo(E_NOTIMPL,
                        "Unable to publish hosted spatiotemporal map service from an corvane feature service.");
  }
  if (!publish_parameters.Has("jsonProperties")) {
    return SetErrorInfo(E_NOTIMPL,
                        "Unable to publish hosted spatiotemporal map service with incomplete service definition "
                        "(incomplete publishParameters).");
  }
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(BuildServiceConfiguration(publish_parameters, *publish_options, configuration));
  return server_object_admin_->AddConfiguration(configuration);
}

HRESULT FeatureServiceToBdsMSHandler::BuildServiceConfiguration(const JsonObject& publish_parameters,
                                                                const JsonObject& publish_options,
                                                                ServiceConfiguration& configuration) const {
  JsonObject json = publish_parameters;  // A handle: the caller sees the configuration as it is sent.
  std::string name = json["name"].Text();
  if (name.empty()) name = json["serviceName"].Text();
  if (name.empty()) return SetErrorInfo(E_INVALIDARG, "publishParameters.name is missing");
  RETURN_IF_FAILED(CheckPlainName("service name", name));
  json.Remove("name");
  json.Remove("serviceName");
  json.Set("serviceName", name);

  std::string item_id;
  RETURN_IF_FAILED(GetMapServerItemId(publish_options, item_id));
  if (!publish_options["publishedThroughPortal"].AsBool().value_or(false)) {
    return SetErrorInfo(E_FAIL, "A spatiotemporal map service is published only through the portal.");
  }
  const std::string folder = publish_options["targetFolder"].Text();
  if (folder.empty()) return SetErrorInfo(E_FAIL, "A spatiotemporal map service needs a target folder.");
  RETURN_IF_FAILED(CheckPlainName("folder", folder));
  RETURN_IF_FAILED(RequireServerAdmin());
  RETURN_IF_FAILED(ZandrelHelper::CreateFolderIfNotPresent(*server_object_admin_, folder));

  json.Remove("portalProperties");
  json.Set("portalProperties",
           JsonObject{{"isHosted", true},
                      {"portalItems", JsonArray{JsonObject{{"type", "MapServer"}, {"itemID", item_id}}}}});
  json.Remove("extensions");
  json.Set("extensions", JsonArray());
  // The service is made, not started: it is started once its data is ready.
  json.Set("configuredState", "STOPPED");
  configuration = ServiceConfiguration(folder, json);
  return S_OK;
}

HRESULT FeatureServiceToBdsMSHandler::GetMapServerItemId(const JsonObject& publish_options, std::string& item_id) {
  const std::optional<JsonArray> entries = publish_options["servicesPortalInfo"].AsArray();
  if (!entries) return SetErrorInfo(E_FAIL, "The publish options have no servicesPortalInfo.");
  for (const JsonValue& entry : *entries) {
    const std::string type = entry["type"].Text();
    if (type.empty()) return SetErrorInfo(E_FAIL, "An entry of servicesPortalInfo has no type.");
    if (!EqualsNoCase(type, "MapServer")) continue;
    item_id = entry["itemId"].Text();
    if (item_id.empty()) return SetErrorInfo(E_FAIL, "The portal item of the map service has no ID.");
    return S_OK;
  }
  return SetErrorInfo(E_FAIL, "The portal reserved no map service item.");
}

}  // namespace zandrel
