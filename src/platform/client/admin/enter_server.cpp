#include "platform/client/admin/enter_server.h"

#include "platform/client/admin/connection_file.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/admin/server_connection.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

// Set where the token came from the connection file and not from a caller.
constexpr std::string_view kOwnsToken = "ownsRequestToken";
constexpr size_t kJobIdDigits = 32;

HRESULT SignInAdministrator(const InternetConnectionInfo& info, ServerEnvironment& environment) {
  IssuedToken issued;
  RETURN_IF_FAILED(GenerateToken(info.url + "/admin", info.username, info.password, issued));
  environment.user_name = issued.user_name;
  environment.token = issued.token;
  environment.properties.Set(kOwnsToken, true);
  return S_OK;
}

HRESULT ChooseUser(const InternetConnectionInfo& info, ServerEnvironment& environment) {
  const PortalConnection portal(info.portal_url);
  if (!portal.IsSignedIn()) return SignInAdministrator(info, environment);
  environment.user_name = portal.UserName();
  environment.token = portal.Token().token;
  return S_OK;
}

// An administrator whom a server that does not answer cannot sign in acts without a token: what the caller runs meets
// that server itself, and is signed in by the renewal once the server answers again.
HRESULT ActUnsignedAsAdministrator(const InternetConnectionInfo& info, ServerEnvironment& environment) {
  ClearErrorInfo();
  environment.user_name = info.username;
  environment.token.clear();
  environment.properties.Set(kOwnsToken, true);
  return S_OK;
}

// A file without an account lends the caller's token to the server that it names, as every request of the run does:
// only to a server that the portal lists among its own. So does a file with an account whose portal is signed in, since
// the portal's sign-in is taken before the account's: a copy of it that names another server must not send it there.
HRESULT CheckCallerMayReachServer(const InternetConnectionInfo& info, const ServerEnvironment& environment,
                                  bool token_of_caller) {
  if (environment.token.empty() || environment.properties.Has(kOwnsToken)) return S_OK;
  if (!info.username.empty() && token_of_caller) return S_OK;
  return CheckPortalListsServer(info.portal_url, info.url, {environment.token, environment.referer});
}

}  // namespace

HRESULT EnterServerEnvironment(const FileSystemPath& root, ServerRequest request) {
  InternetConnectionInfo info;
  if (const HRESULT hr = InternetConnectionInfo::Read(root, info); FAILED(hr)) {
    return Fail(hr, "'{}' is not the folder of a server that has been started. {}", root.Text(), DescribeFailure(hr));
  }

  ServerEnvironment environment{
      .root = (root.IsDirectory() ? root : root.Parent()).Absolute(),
      .job_id = request.job_id.empty() ? 'j' + HashToken(RandomToken()).substr(0, kJobIdDigits) : request.job_id,
      .user_name = std::move(request.user_name),
      .token = std::move(request.token.token),
      .referer = std::move(request.token.referer)};
  if (!request.job_id.empty()) environment.properties.Set(ServerProperty::kServerJob, true);
  const bool token_of_caller = !environment.user_name.empty();
  HRESULT hr = token_of_caller ? S_OK : ChooseUser(info, environment);
  if (hr == E_CANNOTCONNECT) hr = ActUnsignedAsAdministrator(info, environment);
  RETURN_IF_FAILED(hr);
  hr = CheckCallerMayReachServer(info, environment, token_of_caller);
  // A portal that cannot be asked whether it lists the server lends it no sign-in: a file that names an account acts
  // as that account then, as it does when the portal is not signed in.
  if (hr == E_CANNOTCONNECT && !token_of_caller && !info.username.empty()) {
    ClearErrorInfo();
    environment.token.clear();
    environment.referer.clear();
    hr = SignInAdministrator(info, environment);
    if (hr == E_CANNOTCONNECT) hr = ActUnsignedAsAdministrator(info, environment);
  }
  RETURN_IF_FAILED(hr);

  environment.properties.Set(ServerProperty::kOwningSystemUrl, info.portal_url);
  environment.properties.Set(ServerProperty::kOwningSystemPrivateUrl, info.portal_url);
  environment.properties.Set(ServerProperty::kRequestContextUrl, info.url);
  environment.properties.Set(ServerProperty::kConnectionFileLocation, (environment.root / "tenants").Text());
  SetServerEnvironment(std::move(environment));
  // Through the server whose environment stands when the database is opened; none once it has been left.
  SetDataStoreResolver([](std::string_view item_id, std::string& connection_string) {
    const std::optional<ServerEnvironment> current = GetServerEnvironment();
    if (!current) {
      return Fail(E_ACCESSDENIED, "A database named by its data store ID can be opened only inside the server.");
    }
    return ResolveDataStoreThroughServer(current->root, item_id, connection_string);
  });
  return S_OK;
}

HRESULT ResolveDataStoreThroughServer(const FileSystemPath& server_root, std::string_view item_id,
                                      std::string& connection_string) {
  ServerConnectionName name;
  ServerConnection connection;
  std::optional<DataStoreItem> item;
  RETURN_IF_FAILED(ServerConnectionName::FromFile(server_root, name));
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  RETURN_IF_FAILED(ServerAdmin(connection).FindDataStoreItem(item_id, item));
  if (!item || !EqualsNoCase(item->Id(), item_id) || item->ConnectionString().empty()) {
    return Fail(E_FILENOTFOUND, "There is no registered database '{}'.", item_id);
  }
  connection_string = item->ConnectionString();
  return S_OK;
}

bool RenewServerEnvironmentToken() {
  std::optional<ServerEnvironment> environment = GetServerEnvironment();
  InternetConnectionInfo info;
  if (!environment || !environment->properties.Has(kOwnsToken) ||
      FAILED(InternetConnectionInfo::Read(environment->root, info)) ||
      FAILED(SignInAdministrator(info, *environment))) {
    return false;
  }
  SetServerEnvironment(std::move(environment));
  return true;
}

}  // namespace zandrel
