/*
 * Works out which server to reach and as whom, then opens the connection. A name comes from the
 * server environment, a connection file, a property set or a host name; the first and last of
 * these end in FromFile. Open checks the name with one request and stores what the server says of
 * itself. At derives a connection to another address, wrapping the identity so that it still gets
 * tokens for the original one.
 */
#include "platform/client/admin/server_connection.h"

#include "platform/client/admin/connection_file.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

// An identity whose server is also known by a second address.
class AliasedIdentity final : public Identity {
 public:
  AliasedIdentity(ServerConnectionName own, std::string alias) : own_(std::move(own)), alias_(std::move(alias)) {}

  HRESULT GetToken(std::string_view url, AccessToken& token) override {
    // A request to the alias gets the token of the server's own URL, the address that the wrapped
    // identity was given for. Other URLs pass through unchanged.
    return own_.identity->GetToken(IsSameOrigin(url, alias_) ? std::string_view(own_.url) : url, token);
  }
  bool Renew(const AccessToken& token) override { return own_.identity->Renew(token); }

 private:
  ServerConnectionName own_;
  std::string alias_;
};

bool IsThisMachine(std::string_view host) { return IsSameHost(host, "localhost") || EqualsNoCase(host, MachineName()); }

bool StandsFor(std::string_view host, std::string_view server_url) {
  const std::optional<Url> given = ParseUrl("http://" + Trim(host));
  const std::optional<Url> server = ParseUrl(server_url);
  if (!given || !server || (given->port != 0 && given->port != server->port)) return false;
  // Two different names still match if both mean this machine, such as "localhost" and its machine
  // name.
  return EqualsNoCase(given->host, server->host) || (IsThisMachine(given->host) && IsThisMachine(server->host));
}

}  // namespace

HRESULT ServerConnectionName::InServer(ServerConnectionName& name) {
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_UNEXPECTED, "This tool runs only in a server. Name one with --server.");
  return FromFile(environment->root, name);
}

HRESULT ServerConnectionName::FromFile(const FileSystemPath& path, ServerConnectionName& name) {
  InternetConnectionInfo info;
  RETURN_IF_FAILED(InternetConnectionInfo::Read(path, info));
  const bool has_account = !info.username.empty();
  // The portal is recorded only for a file without a username, since an account of its own takes
  // precedence.
  name = {info.url, AccountIdentity(info), has_account ? "" : info.portal_url};
  return S_OK;
}

HRESULT ServerConnectionName::FromProperties(const PropertySet& properties, ServerConnectionName& name) {
  std::string url = properties["url"].Text();
  for (const std::string_view suffix : {"/services", "/rest"}) {
    if (url.ends_with(suffix)) url.resize(url.size() - suffix.size());
  }
  if (!IsUrl(url)) return Fail(E_INVALIDARG, "'{}' is not the services URL of a server.", properties["url"].Text());
  const bool as_portal_user = properties["UseSSOIdentityIfPortalOwned"].AsBool().value_or(false);
  name = {url, as_portal_user ? CurrentUserIdentity() : nullptr};
  return S_OK;
}

HRESULT ServerConnectionName::FromHostName(std::string_view host, ServerConnectionName& name) {
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  // The environment of a running server wins over ZANDREL_SERVER, which is read only outside one.
  const FileSystemPath root =
      environment ? environment->root : FileSystemPath(GetEnvironmentVariable("ZANDREL_SERVER").value_or(""));
  if (root.IsEmpty()) {
    return Fail(E_CANNOTCONNECT, "No server is known on '{}'. Name its folder with --server.", host);
  }

  // Read into a local, so `name` stays untouched unless the host turns out to stand for this
  // server.
  ServerConnectionName known;
  RETURN_IF_FAILED(FromFile(root, known));
  if (!StandsFor(host, known.url)) return Fail(E_CANNOTCONNECT, "No server is known on '{}'.", host);
  name = std::move(known);
  return S_OK;
}

HRESULT ServerConnection::Open(const ServerConnectionName& name, ServerConnection& connection) {
  if (name.IsEmpty()) return Fail(E_POINTER, "No server is named.");
  // Built aside and moved out at the end, so a failure leaves the caller's `connection` as it was.
  ServerConnection opened;
  opened.name_ = name;
  opened.rest_ = RestConnection(name.identity);

  JsonObject info;
  // With an identity, the admin address is asked, so that a rejected identity fails here and not
  // at first use. An anonymous connection asks the REST information instead.
  RETURN_IF_FAILED(opened.rest_.Get(name.identity ? opened.AdminUrl() : opened.RestUrl() + "/info", info));
  // A reply without a version gives -1, and missing flags count as false.
  opened.version_ = info["currentVersion"].AsDouble().value_or(-1);
  opened.is_administrator_ = info["isAdministrator"].AsBool().value_or(false);
  opened.is_tarrowind_ = info["containerised"].AsBool().value_or(false);
  opened.copies_uploads_ = info["copyUploadsBeforeUse"].AsBool().value_or(false);
  connection = std::move(opened);
  return S_OK;
}

std::string ServerConnection::ServiceRestUrl(std::string_view service, std::string_view type) const {
  return fmt::format("{}/services/{}/{}", RestUrl(), EncodePath(service), EncodeSegment(type));
}

// The type follows a dot here, not a slash as in the REST form: "City/Roads" and "MapServer" end
// in "City/Roads.MapServer".
std::string ServerConnection::ServiceAdminUrl(std::string_view service, std::string_view type) const {
  return fmt::format("{}/services/{}.{}", AdminUrl(), EncodePath(service), EncodeSegment(type));
}

std::string ServerConnection::ServiceSoapUrl(std::string_view service, std::string_view type) const {
  return fmt::format("{}/services/{}/{}", name_.url, EncodePath(service), EncodeSegment(type));
}

// Sends nothing: the version and flags are carried over from this connection. An anonymous
// connection stays anonymous.
ServerConnection ServerConnection::At(std::string url) const {
  ServerConnection moved = *this;
  // Must come before `url` is moved from on the next line, as the alias takes a copy of it.
  if (name_.identity) moved.name_.identity = std::make_shared<AliasedIdentity>(name_, url);
  moved.name_.url = std::move(url);
  // The copied REST connection still holds the unwrapped identity, so it is made anew.
  moved.rest_ = RestConnection(moved.name_.identity);
  return moved;
}

}  // namespace zandrel
