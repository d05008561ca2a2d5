#include "module/hosting/server_objects.h"

#include <algorithm>
#include <limits>

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr double kCompactV2Version = 7.1;

}  // namespace

bool IsConnectionFlagZero(const ServerConnectionName& name) { return name.IsEmpty() || !name.identity; }

HRESULT GetServerObjectManager(const ServerConnectionName& name, ServerConnection& server) {
  return ServerConnection::Open(name, server);
}

HRESULT GetServerObject(const ServerConnection& server, std::string_view name, std::string_view type,
                        RemoteService& service) {
  if (!server.IsOpen()) return Fail(E_FAIL, "There is no connection to the server of '{}'.", name);
  return RemoteService::Open(server, name, type, service);
}

bool IsServerAtLeast(const ServerConnection& server, std::string_view portal_url, VersionOf version_of) {
  if (!server.IsOpen()) return false;
  if (version_of == VersionOf::kServer) {
    return server.Version() + std::numeric_limits<double>::epsilon() >= kCompactV2Version;
  }
  if (portal_url.empty()) return false;

  // A version that cannot be read is not known to be too old.
  std::vector<std::string> numbers = Split(GetPortalVersion(portal_url), '.');
  numbers.resize(std::min<size_t>(numbers.size(), 2));
  return ParseDouble(Join(numbers, ".")).value_or(kCompactV2Version) >= kCompactV2Version;
}

HRESULT CreateFolderIfNotPresent(const ServerAdmin& admin, std::string_view folder) {
  if (folder.empty()) return S_OK;
  std::vector<std::string> folders;
  RETURN_IF_FAILED(admin.GetFolderNames(folders));
  const bool present =
      std::ranges::any_of(folders, [&](const std::string& name) { return EqualsNoCase(name, folder); });
  return present ? S_OK : admin.CreateFolder(folder);
}

bool IsKnownServiceType(std::string_view type) {
  static constexpr std::string_view kKnown[] = {"ImageServer", "GeocodeServer", "MapServer",  "FeatureServer",
                                                "GPServer",    "GlobeServer",   "SceneServer"};
  return std::ranges::any_of(kKnown, [&](std::string_view known) { return EqualsNoCase(known, type); });
}

}  // namespace zandrel::ZandrelHelper
