#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geoprocessing/gp_environment.h"

// Reaching the administration of a server, above all of the one that runs the tool. The connection itself is
// `admin.Connection()`. Outputs are written only on success.
namespace zandrel::ZandrelHelper {

HRESULT GetInServerConnection(ServerConnectionName& name);

// E_UNEXPECTED when the server cannot be reached.
HRESULT ConnectAsAdmin(const ServerConnectionName& name, ServerAdmin& admin);
// Four attempts, each failure logged and followed by five seconds of waiting.
HRESULT ConnectAsAdminWithRetry(const ServerConnectionName& name, ServerAdmin& admin);
// The same for the server that runs the tool.
HRESULT GetInServerObjectManager(ServerAdmin& admin);
// What a tool that the server runs starts from: that server's administration and the run's scratch folder. A failure
// is logged under `log` with the step that failed: `connect_step`, or "GetScratchWorkspace".
HRESULT ConnectInServer(IGPEnvironmentManager& env, const ServerLogger& log, ServerAdmin& admin,
                        FileSystemPath& scratch, std::string_view connect_step = "ConnectToServer");

// Of a map service of the server that runs the tool. Fails when it has no "FeatureServer" extension.
HRESULT GetMapServiceConfiguration(std::string_view service, JsonObject& properties, ServiceExtension& feature_server);

HRESULT GetServerInputDirectory(FileSystemPath& folder);
// The folder of a service inside the server's input directory. `service` is its administrative resource.
HRESULT GetServiceIdFilePath(const JsonObject& service, FileSystemPath& folder);

// Removes an uploaded service definition, unless the setting "KeepPublishedSD" is on.
void DeletePublishedSDUnlessKept(std::string_view upload_id, const ServerAdmin& admin);

}  // namespace zandrel::ZandrelHelper
