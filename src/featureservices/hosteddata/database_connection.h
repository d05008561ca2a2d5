#pragma once

#include <string>
#include <string_view>

#include "module/scopes/server_environment_override_scope.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geodatabase/workspace.h"

// Reaching the database of a hosted feature service, on behalf of the service's caller.
namespace zandrel {

// The first of these members that `info` has decides: "connectionString"; "useManaged", whatever its value, for the
// server's managed database; "tenantId", with "dataSourceName", for a connection file in the server's folder of them.
HRESULT OpenWorkspaceFromConnectionInfo(const JsonObject& info, IGPMessages& messages, WorkspacePtr& workspace);

// The administration of the server that runs the tool, with retries.
HRESULT ConnectToHostedServer(ServerAdmin& admin);

// The folder of the tenants' connection files, which the server environment names. E_UNEXPECTED when there is none.
HRESULT GetTenantConnectionFolder(IGPMessages& messages, FileSystemPath& folder);
// "<tenant>_<data source>.gvx". E_INVALIDARG for names that could lead out of the folder.
HRESULT MakeTenantConnectionFileName(std::string_view tenant_id, std::string_view data_source, std::string& file_name);

// The connection in the form that a service definition holds it. The text has the password in the clear, so it must
// reach no log, message or file. When only the decryption fails, the text is still written, without the password.
HRESULT GetConnectionJsonFromProperties(const PropertySet& connection, std::string& json);

// Writes the service's map document, connected by `connection_json`, under a new name in `folder`. `document` is set
// on failure too.
HRESULT CreateMsdFromServiceProperties(const FileSystemPath& folder, std::string_view connection_json,
                                       std::string_view service_json, FileSystemPath& document);

// Tells the geodatabase whom it acts for, until the scope ends.
HRESULT SetCallerIdentityOverrides(ServerEnvironmentOverrideScope& scope, std::string_view user_name,
                                   std::string_view service_url, bool is_service_owner);

}  // namespace zandrel
