#pragma once

#include <optional>
#include <string>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// What a server tells the tool that it runs. A process serves one request at a time, so there is one for the process.
struct ServerEnvironment {
  FileSystemPath root;  // The server's folder, which holds its connection file.
  std::string job_id;
  // Who made the request. The token is a secret.
  std::string user_name;
  std::string token;
  std::string referer;
  PropertySet properties;
};

// Nothing outside a server.
std::optional<ServerEnvironment> GetServerEnvironment();
void SetServerEnvironment(std::optional<ServerEnvironment> environment);

// A null value outside a server, and when the property is absent.
Variant GetServerProperty(std::string_view name);

// Names of the environment's properties.
namespace ServerProperty {
inline constexpr std::string_view kOwningSystemUrl = "OwningSystemURL";
inline constexpr std::string_view kOwningSystemPrivateUrl = "OwningSystemPrivateURL";
inline constexpr std::string_view kRequestContextUrl = "requestContextURL";
inline constexpr std::string_view kConnectionFileLocation = "gvxConnectionFileLoc";
// Whom the geodatabase acts for.
inline constexpr std::string_view kLoggedInUser = "serverLoggedInUserInProc";
inline constexpr std::string_view kServiceName = "serviceNameInproc";
inline constexpr std::string_view kServiceUrl = "serviceUrlInproc";
inline constexpr std::string_view kIsServiceOwner = "isServiceOwnerInproc";
inline constexpr std::string_view kPortalPrivileges = "portalPrivilegesInproc";
// Set in a job that the server runs for a request; not in a run that acts as the server would.
inline constexpr std::string_view kServerJob = "serverJobInproc";
}  // namespace ServerProperty

}  // namespace zandrel
