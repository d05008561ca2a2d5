#include "module/hosting/data_store_calls.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr std::string_view kOwnProvider = "Tolvar Data Store";

HRESULT FindPrimaryMachine(const DataStoreItem& item, std::string& admin_url) {
  for (const JsonValue& machine : item.Info()["machines"].Elements()) {
    const std::string role = machine["role"].Text();
    if (role.empty()) break;
    if (!EqualsNoCase(role, "PRIMARY")) continue;
    admin_url = machine["adminURL"].Text();
    if (admin_url.empty()) break;
    return S_OK;
  }
  return Fail(E_UNEXPECTED, "The data store '{}' has no primary machine.", item.Path());
}

HRESULT AskPrimaryMachine(const DataStoreItem& item, std::string_view operation, RequestParameters parameters) {
  std::string admin_url;
  RETURN_IF_FAILED(FindPrimaryMachine(item, admin_url));
  AccessToken token;
  RETURN_IF_FAILED(GetCurrRequestIdentity(token));
  return RestConnection(ExternalIdentity(admin_url, token))
      .Post(admin_url + std::string(operation), std::move(parameters));
}

}  // namespace

HRESULT ConfigureNoSqlDBReplication(const ServerAdmin& admin, std::string_view database) {
  DataStoreItem item;
  RETURN_IF_FAILED(admin.GetManagedNoSqlDataStoreItem(item));
  if (!EqualsNoCase(item.Provider(), kOwnProvider)) {
    return Fail(E_FAIL, "The data store '{}' is not one that the server can configure.", item.Path());
  }
  return AskPrimaryMachine(item, "configNosqlDBRepl", {{"database", std::string(database)}});
}

HRESULT PrepareNoSqlDB(const ServerAdmin& admin, IGPMessages* messages) {
  DataStoreItem item;
  if (SUCCEEDED(admin.GetManagedNoSqlDataStoreItem(item))) return S_OK;
  ClearErrorInfo();

  HRESULT hr = admin.GetManagedEgdbDataStoreItem(item);
  if (SUCCEEDED(hr) && !EqualsNoCase(item.Info()["provider"].Text(), kOwnProvider)) {
    hr = Fail(E_FAIL, "{}", MessageText(Message::kNoManagedDatabase));
  }
  if (SUCCEEDED(hr)) return AskPrimaryMachine(item, "prepareNoSQLDB", {});
  if (messages) messages->AddError(Message::kNoManagedDatabase);
  return hr;
}

HRESULT GetCacheDirectoryPath(const ServerConnection& server, std::vector<std::string>& paths) {
  if (!server.IsOpen()) return Fail(E_FAIL, "There is no connection to a server.");
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(ServerAdmin(server).GetServerDirectories(directories));
  for (const ServerDirectory& directory : directories) {
    if (directory.type != ServerDirectoryType::kCache) continue;
    if (directory.physical_path.empty()) return Fail(E_FAIL, "The cache directory '{}' has no path.", directory.name);
    paths.push_back(directory.physical_path);
  }
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
