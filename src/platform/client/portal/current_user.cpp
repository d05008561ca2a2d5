#include "platform/client/admin/enter_server.h"
#include "platform/client/http/identity.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

class CurrentUser final : public Identity {
 public:
  HRESULT GetToken(std::string_view url, AccessToken& token) override {
    token = {};
    // A server acts for its callers, so it never lends them a sign-in of the account that it runs under.
    if (const std::optional<ServerEnvironment> environment = GetServerEnvironment()) {
      for (const std::string_view own : {ServerProperty::kRequestContextUrl, ServerProperty::kOwningSystemUrl,
                                         ServerProperty::kOwningSystemPrivateUrl}) {
        if (IsSameOrigin(url, environment->properties[own].Text())) token = {environment->token, environment->referer};
      }
    } else if (const PortalConnection portal; IsSameOrigin(url, portal.ActivePortalUrl())) {
      token = portal.Token();
    }
    return S_OK;
  }

  bool Renew(const AccessToken&) override { return RenewServerEnvironmentToken(); }
};

}  // namespace

std::shared_ptr<Identity> CurrentUserIdentity() {
  static const auto identity = std::make_shared<CurrentUser>();
  return identity;
}

}  // namespace zandrel
