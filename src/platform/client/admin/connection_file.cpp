#include "platform/client/admin/connection_file.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/client/http/http.h"
#include "platform/client/http/rest_connection.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

constexpr std::string_view kConnectionFileName = "connection.json";
constexpr std::string_view kAdminSuffix = "/admin";

class Account final : public Identity {
 public:
  explicit Account(InternetConnectionInfo info) : info_(std::move(info)) {}

  HRESULT GetToken(std::string_view url, AccessToken& token) override {
    token = {};
    if (!IsSameOrigin(url, info_.url)) return S_OK;

    // An empty password would only be refused, and count against the account as a failed sign-in.
    if (info_.password.empty()) {
      return Fail(E_ACCESSDENIED, "The connection file of {} names the user '{}' but no password.", info_.url,
                  info_.username);
    }
    const std::lock_guard lock(mutex_);
    if (issued_.token.empty() || issued_.expires <= UtcNow()) {
      RETURN_IF_FAILED(GenerateToken(info_.url + std::string(kAdminSuffix), info_.username, info_.password, issued_));
    }
    token.token = issued_.token;
    return S_OK;
  }

  bool Renew(const AccessToken& token) override {
    const std::lock_guard lock(mutex_);
    if (token.token == issued_.token) issued_ = {};
    return true;
  }

 private:
  const InternetConnectionInfo info_;
  std::mutex mutex_;
  IssuedToken issued_;
};

// Whoever is signed in to the portal that owns the server, for the server and that portal alone. A process that runs
// as the server would acts for its caller, as every request of it does. Either way the sign-in goes to the server only
// once the portal lists it among its own servers: a file that anybody can write, or copy and change, must not send it
// to a server of its choice.
class PortalUser final : public Identity {
 public:
  explicit PortalUser(const InternetConnectionInfo& info) : server_url_(info.url), portal_url_(info.portal_url) {}

  HRESULT GetToken(std::string_view url, AccessToken& token) override {
    token = {};
    if (portal_url_.empty()) return S_OK;
    const bool to_portal = IsSameOrigin(url, portal_url_);
    if (!to_portal && !IsSameOrigin(url, server_url_)) return S_OK;
    const AccessToken signed_in = SignedIn();
    if (signed_in.token.empty()) return S_OK;
    if (!to_portal) RETURN_IF_FAILED(CheckPortalListsServer(portal_url_, server_url_, signed_in));
    token = signed_in;
    return S_OK;
  }

  bool Renew(const AccessToken& token) override {
    return GetServerEnvironment() && CurrentUserIdentity()->Renew(token);
  }

 private:
  // The caller's token inside a server, which the portal takes as well; else the portal's own sign-in.
  AccessToken SignedIn() const {
    if (!GetServerEnvironment()) return PortalConnection(portal_url_).Token();
    AccessToken token;
    if (FAILED(CurrentUserIdentity()->GetToken(portal_url_, token))) return {};
    return token;
  }

  const std::string server_url_;
  const std::string portal_url_;
};

}  // namespace

HRESULT CheckPortalListsServer(std::string_view portal_url, std::string_view server_url, const AccessToken& signed_in) {
  // What a portal has once listed stays listed for the process; a server that is not listed is asked about again.
  static std::mutex mutex;
  static std::set<std::string> listed;
  const std::string key = fmt::format("{}\n{}", portal_url, server_url);
  {
    const std::lock_guard lock(mutex);
    if (listed.contains(key)) return S_OK;
  }
  if (!portal_url.empty()) {
    JsonObject reply;
    RETURN_IF_FAILED(RestConnection(ExternalIdentity(std::string(portal_url), signed_in))
                         .Get(SharingUrl(portal_url) + "/portals/self/servers", reply));
    if (std::ranges::any_of(reply["servers"].Elements(), [&](const JsonValue& server) {
          return IsSameOrigin(server["url"].Text(), server_url) || IsSameOrigin(server["adminUrl"].Text(), server_url);
        })) {
      const std::lock_guard lock(mutex);
      listed.insert(key);
      return S_OK;
    }
  }
  return Fail(E_ACCESSDENIED,
              "The portal {} does not list the server {} among its own, so its sign-in is not sent there. Name the "
              "server's user and password in the connection file.",
              portal_url.empty() ? "(none)" : portal_url, server_url);
}

FileSystemPath InternetConnectionInfo::FileOf(const FileSystemPath& path) {
  return path.IsDirectory() ? path / kConnectionFileName : path;
}

HRESULT InternetConnectionInfo::Read(const FileSystemPath& path, InternetConnectionInfo& info) {
  const FileSystemPath file = FileOf(path);
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, json));

  const std::string admin_url = json["adminUrl"].Text();
  if (!IsUrl(admin_url) || !admin_url.ends_with(kAdminSuffix)) {
    return Fail(E_INVALIDARG, "'{}' is not the connection file of a server.", file.Text());
  }
  info = {.url = admin_url.substr(0, admin_url.size() - kAdminSuffix.size()),
          .portal_url = json["portalUrl"].Text(),
          .username = json["username"].Text(),
          .password = json["password"].Text()};
  return S_OK;
}

std::string InternetConnectionInfo::GetString() const {
  // A connection file has no place for the last two settings.
  return fmt::format("URL: {} Username: {} Password: ******** HideUserProp: 0 Anonymous is missing.", url, username);
}

std::shared_ptr<Identity> AccountIdentity(const InternetConnectionInfo& info) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Identity>> accounts;

  if (info.username.empty()) return std::make_shared<PortalUser>(info);
  const std::lock_guard lock(mutex);
  std::shared_ptr<Identity>& account = accounts[HashToken(info.url + '\n' + info.username + '\n' + info.password)];
  if (!account) account = std::make_shared<Account>(info);
  return account;
}

}  // namespace zandrel
