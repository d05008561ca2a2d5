#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

struct ServiceExtension {
  bool enabled = false;
  std::string capabilities;
  JsonObject properties;
};

struct ServicePortalItem {
  std::string id;
  std::string type;
};

// What a server keeps about a service. Members that are not named here survive an update as they were. Like the JSON
// that it wraps it is a handle: copies share their content.
class ServiceConfiguration {
 public:
  ServiceConfiguration() = default;
  ServiceConfiguration(std::string folder, JsonObject json) : folder_(std::move(folder)), json_(std::move(json)) {}

  // The document {"folderName", "service"} of serviceconfiguration.json. A folder of "/" or "" is the root. Only
  // "service" is required.
  static HRESULT FromDocument(const JsonObject& document, ServiceConfiguration& configuration);
  JsonObject ToDocument() const;
  static HRESULT ReadFile(const FileSystemPath& path, ServiceConfiguration& configuration);
  HRESULT WriteFile(const FileSystemPath& path) const;

  // The administrative resource of the service.
  const JsonObject& Json() const { return json_; }

  std::string Name() const;  // With its folder: "City/Roads".
  const std::string& Folder() const { return folder_; }
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  std::string ServiceName() const { return json_["serviceName"].Text(); }
  std::string Type() const { return json_["type"].Text(); }
  std::string Provider() const { return json_["provider"].Text(); }
  std::string ClusterName() const { return json_["clusterName"].Text(); }
  std::string WebCapabilities() const { return json_["capabilities"].Text(); }
  bool IsHosted() const;

  JsonObject Properties() const { return json_["properties"].Members(); }
  // Empty when there is no such property.
  std::string Property(std::string_view name) const { return json_["properties"][name].Text(); }
  void SetProperty(std::string_view name, JsonValue value);
  void RemoveProperty(std::string_view name);

  int MaxInstances() const { return json_["maxInstancesPerNode"].AsInt().value_or(0); }
  // For how many seconds one client may hold an instance.
  int UsageTimeout() const;
  void SetUsageTimeout(int seconds) { json_.Set("maxUsageTime", seconds); }

  std::optional<ServiceExtension> FindExtension(std::string_view type) const;
  // Switches an extension that the configuration has on or off; false when it has none of that type.
  bool SetExtensionEnabled(std::string_view type, bool enabled);
  std::vector<ServicePortalItem> PortalItems() const;

 private:
  std::string folder_;
  JsonObject json_;
};

}  // namespace zandrel
