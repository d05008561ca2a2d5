/*
 * Provides access tokens from three sources: one handed in and bound to a server, one that a
 * server issues for a user name and password, and one belonging to the request that a server is
 * running. The first becomes an Identity that a RestConnection asks before it signs a request; the
 * other two fill a structure for the caller.
 */
#include "platform/client/http/identity.h"

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

class FixedToken final : public Identity {
 public:
  FixedToken(std::string server_url, AccessToken token)
      : server_url_(std::move(server_url)), token_(std::move(token)) {}

  HRESULT GetToken(std::string_view url, AccessToken& token) override {
    // Another origin gets S_OK with an empty token, not a failure, so the request still goes out,
    // only unsigned.
    token = IsSameOrigin(url, server_url_) ? token_ : AccessToken();
    return S_OK;
  }

 private:
  std::string server_url_;
  AccessToken token_;
};

}  // namespace

std::shared_ptr<Identity> ExternalIdentity(std::string server_url, AccessToken token) {
  return std::make_shared<FixedToken>(std::move(server_url), std::move(token));
}

HRESULT GenerateToken(std::string_view url, std::string_view user_name, std::string_view password,
                      IssuedToken& issued) {
  // Anonymous, because a default connection would sign as the current user. With redirects off, a
  // 307 or 308 ends as a failure instead of posting the password a second time.
  RestConnection anonymous(nullptr);
  anonymous.SetAutoRedirect(false);
  JsonObject reply;
  RETURN_IF_FAILED(anonymous.Post(std::string(url) + "/generateToken",
                                  {{"username", std::string(user_name)}, {"password", std::string(password)}}, reply));
  issued.user_name = reply["username"].AsString().value_or(std::string(user_name));
  RETURN_IF_FAILED(reply.Require("expires", issued.expires));
  return reply.Require("token", issued.token);
}

HRESULT GetCurrRequestIdentity(AccessToken& token) {
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_UNEXPECTED, "There is no request to act for outside a server.");
  token = {environment->token, environment->referer};
  return S_OK;
}

}  // namespace zandrel
