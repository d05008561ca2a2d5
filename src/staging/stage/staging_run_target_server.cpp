#include "platform/client/admin/server_admin.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_constants.h"
#include "staging/stage/staging_run.h"

// The server that the run stages for, and the data stores registered with it.
namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

}  // namespace

// Once in a run. Only a server named by the draft, or a portal's hosting server, is a target.
HRESULT StagingRun::GetTargetServerConnection(ServerConnectionName& name) {
  if (target_server_) {
    name = *target_server_;
    return S_OK;
  }
  ServerConnectionName found;
  if (facts_.server_type == ServerType::kHostingServer) {
    RETURN_IF_FAILED(
        GetHostedServer(found, EqualsNoCase(portal_url_, Constants::c_noPortalConnection) ? "" : portal_url_));
  } else if (facts_.server_type == ServerType::kServer) {
    const std::string connection = draft_.TextProperty(Constants::c_serverConnectionString, kManifest);
    if (connection.empty()) return Fail(E_FAIL, "The draft names no server to stage for.");
    RETURN_IF_FAILED(ServerConnectionName::FromFile(connection, found));
  } else {
    return Fail(E_FAIL, "A draft of this server type has no target server.");
  }
  if (found.IsEmpty()) return Fail(E_FAIL, "The target server was not found.");
  target_server_ = found;
  name = std::move(found);
  return S_OK;
}

// Without a publishing call, or without a server to reach, there is nothing to fail.
bool StagingRun::IsTargetServerReachable() {
  if (facts_.calling_context == CallingContext::kServer) return true;
  if (draft_.TextProperty(Constants::c_serverConnectionString, kManifest).empty()) return true;
  const PreservedErrorInfo preserved;
  ServerConnectionName name;
  ServerConnection connection;
  return SUCCEEDED(GetTargetServerConnection(name)) && SUCCEEDED(ServerConnection::Open(name, connection));
}

// S_FALSE when there is no target server to ask. The registry value TestDataStore names a file of data store items,
// as the server lists them, that stands for the server's.
HRESULT StagingRun::GetRegisteredDataStores(std::vector<RegisteredDataStore>& databases,
                                            std::vector<RegisteredDataStore>& folders) {
  std::vector<DataStoreItem> items;
  if (const std::string test =
          GetRegistryString(RegistryRoot::kCurrentUser, kSettingsKey, "TestDataStore").value_or("");
      !test.empty()) {
    std::string text;
    JsonObject json;
    RETURN_IF_FAILED(FileSystemPath(test).Read(text));
    RETURN_IF_FAILED(JsonObject::Parse(text, json));
    for (const JsonValue& item : json["items"].Elements()) items.push_back({item.Members()});
  } else {
    const PreservedErrorInfo preserved;
    ServerConnectionName name;
    ServerConnection connection;
    if (FAILED(GetTargetServerConnection(name)) || FAILED(ServerConnection::Open(name, connection))) return S_FALSE;
    if (FAILED(ServerAdmin(connection).ListDataStoreItems("/", items))) return S_FALSE;
  }
  for (const DataStoreItem& item : items) {
    const JsonValue info = item.json["info"];
    if (item.Kind() == DataStoreKind::kFolder) {
      folders.push_back({.id = item.Id(), .path = info["path"].Text(), .client_path = info["clientPath"].Text()});
    } else if (item.Kind() == DataStoreKind::kEnterpriseDatabase) {
      databases.push_back({.id = item.Id(),
                           .connection_string = item.ConnectionString(),
                           .client_connection_string = info["clientConnectionString"].Text()});
    }
  }
  return S_OK;
}

}  // namespace zandrel::staging
