#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/connection_file.h"
#include "platform/client/admin/server_connection.h"

namespace zandrel {

enum class PortalAuthentication {
  kPassword = 0,
  kIntegrated = 2,  // The host has the credentials itself, from a connection file.
};

// The host's connection to its active portal. It is kept in the user's state folder, and so lasts from run to run.
//
// The active portal is that of the server which runs this process, else the one that ZANDREL_PORTAL names, else the one
// that was last signed in to. ZANDREL_PORTAL is a URL, or the connection file of a server.
class PortalConnection {
 public:
  // Reads the state as it is now.
  PortalConnection();
  // With that portal as the active one.
  explicit PortalConnection(std::string_view portal_url);

  // Each ends in "/". Empty when there is none.
  const std::string& ActivePortalUrl() const { return active_url_; }
  std::vector<std::string> KnownPortals() const;

  bool IsSignedIn() const;
  PortalAuthentication Authentication() const;
  std::string UserName() const;
  // Empty unless signed in.
  AccessToken Token() const;
  // Empty when the portal does not tell.
  std::string Version() const;

  HRESULT SignIn(std::string_view user_name, std::string_view password);
  // Without credentials, where `Authentication` is kIntegrated.
  HRESULT SignIn();
  // Succeeds also when nobody is signed in.
  HRESULT SignOut();

 private:
  JsonObject ActiveEntry() const;
  HRESULT Store(JsonObject entry);

  JsonObject state_;
  std::string active_url_;
  std::optional<InternetConnectionInfo> integrated_account_;
};

// The root of a portal's REST interface.
std::string SharingUrl(std::string_view portal_url);

// Such as "8.1". Empty when the portal does not tell.
std::string GetPortalVersion(std::string_view portal_url);

// Whether requests to the active portal carry a user: one who has signed in, or the one for whom the server runs.
// Here and below, a `portal_url` that is not empty names the portal instead.
bool IsUserConnectedToZetu(std::string_view portal_url = {});

// The server that hosts the active portal's services, reached as the current user.
HRESULT GetHostedServer(ServerConnectionName& name, std::string_view portal_url = {});

}  // namespace zandrel
