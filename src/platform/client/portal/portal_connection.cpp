#include "platform/client/portal/portal_connection.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

// {"active": URL, "portals": {URL: {"user", "token" (encrypted), "expires"}}}
FileSystemPath StateFile() { return UserStateFolder() / "portals.json"; }

JsonObject ReadState() {
  const PreservedErrorInfo preserved;
  JsonObject state;
  return SUCCEEDED(JsonObject::ReadFile(StateFile(), state)) ? state : JsonObject();
}

std::string EndingInSlash(std::string_view url) {
  return url.empty() || url.ends_with('/') ? std::string(url) : std::string(url) + '/';
}

// A portal has one entry, however its URL is spelt.
std::string KeyOfPortal(const JsonObject& state, const std::string& url) {
  for (const JsonMember& portal : state["portals"].Members()) {
    if (IsSameUrl(portal.name, url)) return portal.name;
  }
  return url;
}

std::string NamedOrActive(std::string_view portal_url) {
  return portal_url.empty() ? PortalConnection().ActivePortalUrl() : std::string(portal_url);
}

}  // namespace

PortalConnection::PortalConnection(std::string_view portal_url)
    : state_(ReadState()), active_url_(EndingInSlash(portal_url)) {}

PortalConnection::PortalConnection() : PortalConnection(GetServerProperty(ServerProperty::kOwningSystemUrl).Text()) {
  if (!active_url_.empty()) return;

  const std::string named = GetEnvironmentVariable("ZANDREL_PORTAL").value_or(state_["active"].Text());
  const PreservedErrorInfo preserved;
  if (IsUrl(named)) {
    active_url_ = EndingInSlash(named);
  } else if (InternetConnectionInfo info; !named.empty() && SUCCEEDED(InternetConnectionInfo::Read(named, info))) {
    active_url_ = EndingInSlash(info.portal_url);
    integrated_account_ = std::move(info);
  }
}

std::vector<std::string> PortalConnection::KnownPortals() const {
  std::vector<std::string> urls;
  if (!active_url_.empty()) urls.push_back(active_url_);
  for (const JsonMember& portal : state_["portals"].Members()) {
    if (!IsSameUrl(portal.name, active_url_)) urls.push_back(portal.name);
  }
  return urls;
}

JsonObject PortalConnection::ActiveEntry() const {
  return state_["portals"][KeyOfPortal(state_, active_url_)].Members();
}

bool PortalConnection::IsSignedIn() const { return !Token().token.empty(); }

PortalAuthentication PortalConnection::Authentication() const {
  return integrated_account_ ? PortalAuthentication::kIntegrated : PortalAuthentication::kPassword;
}

std::string PortalConnection::UserName() const {
  if (IsSignedIn()) return ActiveEntry()["user"].Text();
  return integrated_account_ ? integrated_account_->username : "";
}

AccessToken PortalConnection::Token() const {
  const JsonObject entry = ActiveEntry();
  if (entry["expires"].AsInt64().value_or(0) <= UtcNow()) return {};

  const PreservedErrorInfo preserved;
  AccessToken token;
  return SUCCEEDED(Encrypt::DecryptString(entry["token"].Text(), token.token)) ? token : AccessToken();
}

std::string PortalConnection::Version() const { return GetPortalVersion(active_url_); }

HRESULT PortalConnection::SignIn(std::string_view user_name, std::string_view password) {
  if (active_url_.empty()) return Fail(E_FAIL, "There is no active portal. Name one with --server or ZANDREL_PORTAL.");
  IssuedToken issued;
  RETURN_IF_FAILED(GenerateToken(SharingUrl(active_url_), user_name, password, issued));
  std::string encrypted;
  RETURN_IF_FAILED(Encrypt::FromString(issued.token, encrypted));
  return Store({{"user", issued.user_name}, {"token", encrypted}, {"expires", issued.expires}});
}

HRESULT PortalConnection::SignIn() {
  if (!integrated_account_) return Fail(E_ACCESSDENIED, "The portal needs a user name and a password.");
  return SignIn(integrated_account_->username, integrated_account_->password);
}

HRESULT PortalConnection::SignOut() {
  if (ActiveEntry().IsEmpty()) return S_OK;
  if (IsSignedIn()) {
    // A portal that cannot be reached must not keep the user signed in here; the token then just runs out.
    const PreservedErrorInfo preserved;
    IgnoreFailure(
        RestConnection(ExternalIdentity(active_url_, Token())).Post(SharingUrl(active_url_) + "/revokeToken"));
  }
  return Store({});
}

HRESULT PortalConnection::Store(JsonObject entry) {
  const JsonObject stored = ReadState();
  JsonObject portals = stored["portals"].Members();
  portals.Set(KeyOfPortal(stored, active_url_), std::move(entry));
  JsonObject state{{"active", active_url_}, {"portals", portals}};
  RETURN_IF_FAILED(StateFile().Write(state.ToString(JsonStyle::kIndented), 0600));
  state_ = std::move(state);
  return S_OK;
}

std::string SharingUrl(std::string_view portal_url) { return EndingInSlash(portal_url) + "sharing/rest"; }

std::string GetPortalVersion(std::string_view portal_url) {
  const PreservedErrorInfo preserved;
  JsonObject root;
  return SUCCEEDED(RestConnection(nullptr).Get(SharingUrl(portal_url), root)) ? root["currentVersion"].Text() : "";
}

bool IsUserConnectedToZetu(std::string_view portal_url) {
  AccessToken token;
  return SUCCEEDED(CurrentUserIdentity()->GetToken(NamedOrActive(portal_url), token)) && !token.token.empty();
}

HRESULT GetHostedServer(ServerConnectionName& name, std::string_view portal_url) {
  const std::string portal = NamedOrActive(portal_url);
  if (!IsUserConnectedToZetu(portal)) {
    return Fail(E_ACCESSDENIED, "Nobody is signed in to a portal. Run SignInToPortal, or name a server with --server.");
  }
  JsonObject reply;
  RETURN_IF_FAILED(RestConnection().Get(SharingUrl(portal) + "/portals/self/servers", reply));

  for (const JsonValue& server : reply["servers"].Elements()) {
    if (!server["isHosted"].AsBool().value_or(false)) continue;
    name = {server["url"].Text(), CurrentUserIdentity()};
    return S_OK;
  }
  return Fail(E_FAIL, "The portal {} has no hosting server.", portal);
}

}  // namespace zandrel
