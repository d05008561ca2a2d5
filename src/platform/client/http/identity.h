#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// What proves who is asking. Never logged, shown, or put into a URL.
struct AccessToken {
  std::string token;
  std::string referer;
};

// Whom requests are made for. Safe to use from several threads.
class Identity {
 public:
  virtual ~Identity() = default;
  // The token is left empty for a URL of any server but the identity's own.
  virtual HRESULT GetToken(std::string_view url, AccessToken& token) = 0;
  // Told that the server has refused `token`. True if asking again may give a better one.
  virtual bool Renew(const AccessToken& /*token*/) { return false; }
};

// A token that somebody else obtained, good for the server of `server_url`.
std::shared_ptr<Identity> ExternalIdentity(std::string server_url, AccessToken token);

// A token that a server has just made.
struct IssuedToken {
  std::string token;
  std::string user_name;  // As the server spells it.
  int64_t expires = 0;    // Milliseconds since 1970.
};
// `url` is that of a server's administration or of a portal's sharing interface.
HRESULT GenerateToken(std::string_view url, std::string_view user_name, std::string_view password, IssuedToken& issued);

// The user of this process: inside a server, whoever made the request; otherwise whoever is signed in to the portal.
std::shared_ptr<Identity> CurrentUserIdentity();

// The token of the request that the server is running. E_UNEXPECTED outside a server.
HRESULT GetCurrRequestIdentity(AccessToken& token);

}  // namespace zandrel
