#pragma once

#include <optional>
#include <string>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/mapping/services/map_server.h"

// Finding out who asks which feature service, and where that service's layers are.
namespace zandrel {

// What a feature service hands to a tool. The three in the middle are JSON.
struct FeatureServiceCall {
  std::string caller_type;
  std::string service_properties;
  std::string request_context;
  std::string client_request;
  std::string resource_name;
};

namespace CallerType {
// The service properties describe the service and its database in full.
inline constexpr std::string_view kSelfDescribed = "JavaZDS";
// They name a running map service with feature access. Any other caller type means the same.
inline constexpr std::string_view kInProcess = "CVFS";
}  // namespace CallerType

struct RequestSetup {
  std::string user;
  std::string realm;
  bool is_service_owner = false;
  std::optional<JsonArray> portal_privileges;
  Variant queue_connection;
  Variant queue_id;
  Variant webhook_events;
  std::string request_context_url;

  std::string service_name;
  std::string service_url;
  std::string capabilities;
  FileSystemPath map_document;
  // The file or folder that was made for the document, also after a failure. It is the caller's to delete.
  FileSystemPath temporary;
  MapServerSettings map_settings;
  PropertySet feature_server_properties;
};

// Writes a map document for the service into `scratch`.
HRESULT SetUpDescribedService(const FeatureServiceCall& call, const FileSystemPath& scratch, IGPMessages& messages,
                              RequestSetup& setup);
// On a containerised server, downloads the service's map document into `scratch`.
HRESULT SetUpRunningService(const FeatureServiceCall& call, const FileSystemPath& scratch, IGPMessages& messages,
                            RequestSetup& setup);

PropertySet BuildFeatureServerProperties(const JsonObject& service_root, const JsonObject& service_properties);

// Text that is no JSON object gives an empty one.
JsonObject ParseOrEmpty(std::string_view text);
bool IsJsonObject(std::string_view text);

}  // namespace zandrel
