#include "platform/mapping/definitions/service_configuration.h"

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {
constexpr int kDefaultUsageSeconds = 600;
}

HRESULT ServiceConfiguration::FromDocument(const JsonObject& document, ServiceConfiguration& configuration) {
  JsonObject service;
  RETURN_IF_FAILED(document.Require("service", service));
  std::string folder = document["folderName"].Text();
  if (folder == "/") folder.clear();
  configuration = ServiceConfiguration(std::move(folder), service);
  return S_OK;
}

JsonObject ServiceConfiguration::ToDocument() const { return {{"folderName", folder_}, {"service", json_}}; }

HRESULT ServiceConfiguration::ReadFile(const FileSystemPath& path, ServiceConfiguration& configuration) {
  JsonObject document;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, document));
  return FromDocument(document, configuration);
}

HRESULT ServiceConfiguration::WriteFile(const FileSystemPath& path) const {
  return path.Write(ToDocument().ToString(JsonStyle::kIndented));
}

std::string ServiceConfiguration::Name() const {
  const std::string name = json_["serviceName"].Text();
  return folder_.empty() ? name : folder_ + '/' + name;
}

bool ServiceConfiguration::IsHosted() const { return json_["portalProperties"]["isHosted"].AsBool().value_or(false); }

void ServiceConfiguration::SetProperty(std::string_view name, JsonValue value) {
  JsonObject properties = Properties();
  properties.Set(name, std::move(value));
  json_.Set("properties", properties);
}

void ServiceConfiguration::RemoveProperty(std::string_view name) { Properties().Remove(name); }

int ServiceConfiguration::UsageTimeout() const { return json_["maxUsageTime"].AsInt().value_or(kDefaultUsageSeconds); }

std::optional<ServiceExtension> ServiceConfiguration::FindExtension(std::string_view type) const {
  for (const JsonValue& extension : json_["extensions"].Elements()) {
    if (!EqualsNoCase(extension["typeName"].Text(), type)) continue;
    return ServiceExtension{extension["enabled"].AsBool().value_or(false), extension["capabilities"].Text(),
                            extension["properties"].Members()};
  }
  return std::nullopt;
}

bool ServiceConfiguration::SetExtensionEnabled(std::string_view type, bool enabled) {
  JsonArray extensions;
  bool found = false;
  for (const JsonValue& extension : json_["extensions"].Elements()) {
    JsonObject copy = extension.Members().Clone();
    if (EqualsNoCase(copy["typeName"].Text(), type)) {
      copy.Set("enabled", enabled);
      found = true;
    }
    extensions.Add(copy);
  }
  if (found) json_.Set("extensions", extensions);
  return found;
}

std::vector<ServicePortalItem> ServiceConfiguration::PortalItems() const {
  std::vector<ServicePortalItem> items;
  for (const JsonValue& item : json_["portalProperties"]["portalItems"].Elements()) {
    items.push_back({item["itemID"].Text(), item["type"].Text()});
  }
  return items;
}

}  // namespace zandrel
