#include "featureservices/hosteddata/database_connection.h"

#include "featureservices/hosteddata/refusal.h"
#include "module/hosting/admin_connection.h"
#include "platform/client/admin/registered_database.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/service_converter.h"
#include "portal/names.h"

namespace zandrel {
namespace {

HRESULT OpenManagedDatabase(IGPMessages& messages, WorkspacePtr& workspace) {
  ServerAdmin admin;
  if (const HRESULT hr = ConnectToHostedServer(admin); FAILED(hr)) {
    return Refuse(messages, hr, "ERROR: Error in ConnectToHostedServer.");
  }
  DataStoreItem item;
  if (const HRESULT hr = admin.GetManagedEgdbDataStoreItem(item); FAILED(hr)) {
    return Refuse(messages, hr, "ERROR: Error in getting ManagedEgdbDataStoreItem.");
  }
  const HRESULT hr = GetEgdbWithDSID(item, workspace);
  return FAILED(hr) ? Refuse(messages, hr, "ERROR: Error in opening workspace.") : S_OK;
}

HRESULT OpenTenantDatabase(const JsonObject& info, IGPMessages& messages, WorkspacePtr& workspace) {
  FileSystemPath folder;
  RETURN_IF_FAILED(GetTenantConnectionFolder(messages, folder));
  const std::string data_source = info["dataSourceName"].Text();
  if (data_source.empty()) return Refuse(messages, E_INVALIDARG, "ERROR: Data source name is empty.");
  const std::string tenant_id = info["tenantId"].Text();
  if (tenant_id.empty()) return Refuse(messages, E_UNEXPECTED, "ERROR: Tenant Id is empty.");

  std::string file_name;
  RETURN_IF_FAILED(MakeTenantConnectionFileName(tenant_id, data_source, file_name));
  const FileSystemPath file = folder / file_name;
  if (!file.IsFile()) {
    return Refuse(messages, E_UNEXPECTED, "ERROR: connection file for tenant not found: {}", file.Text());
  }
  const HRESULT hr = Workspace::Open(file, workspace);
  return FAILED(hr) ? Refuse(messages, hr, "ERROR: Error in opening workspace from gvx connection file.") : S_OK;
}

}  // namespace

HRESULT OpenWorkspaceFromConnectionInfo(const JsonObject& info, IGPMessages& messages, WorkspacePtr& workspace) {
  if (info.Has("connectionString")) return Workspace::OpenFromString(info["connectionString"].Text(), workspace);
  if (info.Has("useManaged")) return OpenManagedDatabase(messages, workspace);
  if (info.Has("tenantId")) return OpenTenantDatabase(info, messages, workspace);
  return Refuse(messages, E_FAIL, "ERROR: Wrong database connection connection info string.");
}

HRESULT ConnectToHostedServer(ServerAdmin& admin) { return ZandrelHelper::GetInServerObjectManager(admin); }

HRESULT GetTenantConnectionFolder(IGPMessages& messages, FileSystemPath& folder) {
  const Variant location = GetServerProperty(ServerProperty::kConnectionFileLocation);
  if (!location.IsString() || location.Text().empty()) {
    return Fail(E_UNEXPECTED, "The server environment names no folder of connection files.");
  }
  folder = location.Text();
  if (folder.IsDirectory()) return S_OK;
  return Refuse(messages, E_UNEXPECTED, "ERROR: folder with tenant gvx connection files not found: {}", folder.Text());
}

HRESULT MakeTenantConnectionFileName(std::string_view tenant_id, std::string_view data_source, std::string& file_name) {
  file_name = fmt::format("{}_{}.gvx", tenant_id, data_source);
  if (FileSystemPath::IsPlainName(file_name) && !Contains(tenant_id, "..") && !Contains(data_source, "..")) return S_OK;
  return Fail(E_INVALIDARG, "A tenant ID and a data source name cannot hold a path.");
}

HRESULT GetConnectionJsonFromProperties(const PropertySet& connection, std::string& json) {
  using namespace ConnectionProperty;
  for (const std::string_view name : {kInstance, kDatabase, kAuthenticationMode, kUser}) {
    if (!connection[name].IsString() || connection[name].Text().empty()) {
      return Fail(E_FAIL, "The connection has no {}.", name);
    }
  }
  if (!connection.Has(kPassword) && !connection.Has(kEncryptedPassword)) {
    return Fail(E_FAIL, "The connection has no {}.", kPassword);
  }

  JsonObject attributes{{"instance", connection[kInstance]},
                        {"serverName", Split(connection[kInstance].Text(), ':').back()},
                        {"databaseName", connection[kDatabase]},
                        {"authenticationMode", connection[kAuthenticationMode]},
                        {"userName", connection[kUser]}};
  HRESULT hr = S_FALSE;
  std::string password;
  if (connection[kPassword].IsString() || connection.Has(kEncryptedPassword)) {
    hr = GetConnectionPassword(connection, password);
  }
  if (hr == S_OK) attributes.Set("password", password);
  json = attributes.ToString();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CreateMsdFromServiceProperties(const FileSystemPath& folder, std::string_view connection_json,
                                       std::string_view service_json, FileSystemPath& document) {
  document = folder / fmt::format("_msd_{}.msd", ToUpper(PortalUtils::NewGuidString()));

  JsonObject service;
  JsonObject attributes;
  RETURN_IF_FAILED(JsonObject::Parse(service_json, service));
  RETURN_IF_FAILED(JsonObject::Parse(connection_json, attributes));
  std::optional<JsonObject> database = service["adminServiceInfo"]["database"].AsObject();
  if (!database) return Fail(E_INVALIDARG, "The service's 'adminServiceInfo' has no 'database'.");
  database->Set("connectionAttributes", attributes);

  const PropertySet options{{std::string(MsdOption::kGdbConnection), "TRUE"},
                            {std::string(MsdOption::kExportFieldDefinitions), "TRUE"},
                            {std::string(MsdOption::kSaveLayerIds), "TRUE"}};
  return ConvertServiceToMsd(service.ToString(), document, options);
}

HRESULT SetCallerIdentityOverrides(ServerEnvironmentOverrideScope& scope, std::string_view user_name,
                                   std::string_view service_url, bool is_service_owner) {
  RETURN_IF_FAILED(scope.Set(ServerProperty::kLoggedInUser, user_name));
  RETURN_IF_FAILED(scope.Set(ServerProperty::kServiceUrl, service_url));
  return scope.Set(ServerProperty::kIsServiceOwner, is_service_owner ? "true" : "false");
}

}  // namespace zandrel
