#include "handlers/services/service_handler.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "portal/names.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr std::string_view kUploadKeys[] = {"capabilities", "maxUploadFileSize", "allowedUploadFileTypes"};

// The extension of that type in the configuration's list, which is a handle on the configuration; null when it has
// none.
std::optional<JsonObject> FindExtensionJson(const ServiceConfiguration& configuration, std::string_view type) {
  for (const JsonValue& extension : configuration.Json()["extensions"].Elements()) {
    if (EqualsNoCase(extension["typeName"].Text(), type)) return extension.Members();
  }
  return std::nullopt;
}

JsonObject AddExtensionJson(ServiceConfiguration& configuration, std::string_view type) {
  JsonObject service = configuration.Json();
  JsonArray extensions = service["extensions"].Elements();
  JsonObject extension{{"typeName", type}, {"enabled", false}, {"properties", JsonObject()}};
  extensions.Add(extension);
  service.Set("extensions", extensions);
  return extension;
}

}  // namespace

HRESULT InvalidInitCall(std::string_view class_name) {
  return PortalFileHandler::SetErrorInfo(E_FAIL, fmt::format("Invalid code path: {}.Init called.", class_name));
}

HRESULT CheckPlainName(std::string_view what, std::string_view name) {
  if (FileSystemPath::IsPlainName(name)) return S_OK;
  return PortalFileHandler::SetErrorInfo(
      E_INVALIDARG, fmt::format("The {} '{}' must be one name, without a separator or \"..\".", what, name));
}

ServiceHandler::~ServiceHandler() = default;

HRESULT ServiceHandler::RequireServerAdmin() const {
  return server_object_admin_ ? S_OK : SetErrorInfo(E_FAIL, "There is no connection to the server.");
}

HRESULT ServiceHandler::ReadServiceAndOutputType(const JsonObject& publish_options,
                                                 std::initializer_list<std::string_view> accepted) {
  service_url_ = publish_options["serviceUrl"].Text();
  output_type_ = publish_options["outputType"].Text();
  bool known = false;
  for (const std::string_view type : accepted) known = known || EqualsNoCase(type, output_type_);
  if (service_url_.empty() || output_type_.empty() || !known) {
    return SetErrorInfo(E_INVALIDARG, kInvalidServiceArguments);
  }
  return S_OK;
}

HRESULT ServiceHandler::ResolveServiceUrl() {
  PortalUtils::ServiceUrlParts parts;
  RETURN_IF_FAILED(PortalUtils::SplitServiceUrl(service_url_, parts));
  if (!server_connection_.IsOpen()) return SetErrorInfo(E_FAIL, "There is no connection to the server.");
  service_url_ = server_connection_.ServiceRestUrl(parts.folder_and_name, parts.type);
  return S_OK;
}

HRESULT ServiceHandler::GetSourceServiceConfiguration(ServiceConfiguration& configuration) const {
  PortalUtils::ServiceUrlParts parts;
  RETURN_IF_FAILED(PortalUtils::SplitServiceUrl(service_url_, parts));
  RETURN_IF_FAILED(RequireServerAdmin());
  if (server_object_admin_->GetConfiguration(parts.folder_and_name, parts.type, configuration) == S_OK) return S_OK;
  ClearErrorInfo();
  return server_object_admin_->GetConfiguration(parts.folder_and_name, parts.map_service_type, configuration);
}

HRESULT ServiceHandler::GetPortalServiceUrl(const JsonObject& publish_options, std::string_view type,
                                            std::string& url) {
  const std::optional<JsonArray> entries = publish_options["servicesPortalInfo"].AsArray();
  if (!entries) return SetErrorInfo(E_FAIL, "The publish options have no servicesPortalInfo.");
  for (const JsonValue& entry : *entries) {
    const std::string entry_type = entry["type"].Text();
    if (entry_type.empty()) return SetErrorInfo(E_FAIL, "An entry of servicesPortalInfo has no type.");
    if (EqualsNoCase(entry_type, type)) {
      url = entry["serviceUrl"].Text();
      return S_OK;
    }
  }
  return SetErrorInfo(E_FAIL, fmt::format("The portal reserved no {} service.", type));
}

void ServiceHandler::SetStringIfEmpty(JsonObject& object, std::string_view key, std::string_view value) {
  if (!object[key].Text().empty()) return;
  object.Remove(key);
  object.Set(key, value);
}

HRESULT ServiceHandler::SetWfsProperties(std::string_view service_name, const JsonObject& publish_options,
                                         JsonObject& wfs_properties) {
  std::string url;
  RETURN_IF_FAILED(GetPortalServiceUrl(publish_options, "WFSServer", url));
  SetStringIfEmpty(wfs_properties, "name", service_name);
  SetStringIfEmpty(wfs_properties, "appSchemaPrefix", service_name);
  SetStringIfEmpty(wfs_properties, "appSchemaURI", url);
  SetStringIfEmpty(wfs_properties, "onlineResource", url);
  return S_OK;
}

void ServiceHandler::SetExtensionUploadProperties(JsonObject& json, ServiceConfiguration& configuration,
                                                  std::string_view extension_type) {
  // What the server keeps of an extension beside its properties is its information.
  std::optional<JsonObject> found = FindExtensionJson(configuration, extension_type);
  JsonObject extension = found ? *found : AddExtensionJson(configuration, extension_type);
  for (const std::string_view key : kUploadKeys) {
    if (!json.Has(key)) continue;
    extension.Set(key, json[key]);
    json.Remove(key);
  }
}

void ServiceHandler::CopyJsonToPropertySet(const JsonObject& json, JsonObject& properties) {
  for (const auto& [name, value] : json) properties.Set(name, value);
}

HRESULT MapServiceHandler::Init(const PortalHandlerInitParams&) { return InvalidInitCall("MapServiceHandler"); }

HRESULT MapServiceHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                   JsonObject* publish_options, std::string&) {
  if (publish_options == nullptr) return E_INVALIDARG;
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {"WMS", "WFS"}));
  const bool is_wms = EqualsNoCase(output_type_, "WMS");
  const std::string_view extension_type = is_wms ? "WMSServer" : "WFSServer";
  const std::string_view properties_key = is_wms ? "wmsProperties" : "wfsProperties";

  RETURN_IF_FAILED(ResolveServiceUrl());
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(GetSourceServiceConfiguration(configuration));
  if (FAILED(PortalUtils::CheckHostedService(configuration))) {
    return SetErrorInfo(E_INVALIDARG, "Unable to publish based on non-hosted service.");
  }
  std::string service_name = configuration.ServiceName();
  if (service_name.empty()) service_name = configuration.Name();
  if (const size_t slash = service_name.find('/'); slash != std::string::npos && slash > 0) {
    service_name = service_name.substr(slash + 1);
  }

  std::optional<JsonObject> extension = FindExtensionJson(configuration, extension_type);
  if (!extension) extension = AddExtensionJson(configuration, extension_type);
  extension->Set("enabled", true);
  JsonObject parameters = publish_parameters;  // A handle: the members added show to the caller.
  JsonObject properties = parameters[properties_key].Members();
  if (!parameters[properties_key].AsObject()) parameters.Set(properties_key, properties);
  SetExtensionUploadProperties(properties, configuration, extension_type);

  std::string url;
  RETURN_IF_FAILED(GetPortalServiceUrl(*publish_options, extension_type, url));
  if (!is_wms) {
    SetStringIfEmpty(properties, "name", service_name);
    SetStringIfEmpty(properties, "appSchemaPrefix", service_name);
    SetStringIfEmpty(properties, "appSchemaURI", url);
  }
  SetStringIfEmpty(properties, "onlineResource", url);

  JsonObject extension_properties = (*extension)["properties"].Members();
  CopyJsonToPropertySet(properties, extension_properties);
  extension->Set("properties", extension_properties);

  RETURN_IF_FAILED(UpdatePortalItems(*publish_options, extension_type, configuration));
  return server_object_admin_->UpdateConfiguration(configuration);
}

HRESULT MapServiceHandler::UpdatePortalItems(const JsonObject& publish_options, std::string_view extension_type,
                                             ServiceConfiguration& configuration) {
  const JsonObject& service = configuration.Json();
  std::optional<JsonObject> portal_properties = service["portalProperties"].AsObject();
  if (!portal_properties) return SetErrorInfo(E_FAIL, "The service has no portal properties.");
  JsonArray kept;
  bool removed = false;
  for (const JsonValue& item : (*portal_properties)["portalItems"].Elements()) {
    const std::string type = item["type"].Text();
    if (type.empty()) return SetErrorInfo(E_FAIL, "A portal item of the service has no type.");
    if (!removed && EqualsNoCase(type, extension_type)) {
      removed = true;
      continue;
    }
    kept.Add(item);
  }
  const std::optional<JsonArray> reserved = publish_options["servicesPortalInfo"].AsArray();
  if (!reserved) return SetErrorInfo(E_FAIL, "The publish options have no servicesPortalInfo.");
  for (const JsonValue& entry : *reserved) {
    const std::string type = entry["type"].Text();
    if (type.empty()) return SetErrorInfo(E_FAIL, "An entry of servicesPortalInfo has no type.");
    if (!EqualsNoCase(type, extension_type)) continue;
    const std::string item_id = entry["itemId"].Text();
    if (item_id.empty()) return SetErrorInfo(E_FAIL, "The portal item of the extension has no ID.");
    kept.Add(JsonObject{{"itemID", item_id}, {"type", type}});
    break;
  }
  portal_properties->Set("portalItems", kept);
  return S_OK;
}

HRESULT SDHandler::Init(const PortalHandlerInitParams&) { return InvalidInitCall("SDHandler"); }

HRESULT SDHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                           JsonObject* publish_options, std::string& results) {
  if (publish_parameters["allowQuarnelSD"].AsBool().value_or(false) && publish_options) {
    publish_options->Set("allowQuarnelSD", true);
  }
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

}  // namespace zandrel
