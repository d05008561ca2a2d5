#include "module/hosting/admin_connection.h"

#include "module/error_reporting.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("TVXAdminConnect");
constexpr int kConnectAttempts = 4;
constexpr Duration kConnectPause = std::chrono::seconds(5);

}  // namespace

HRESULT GetInServerConnection(ServerConnectionName& name) { return ServerConnectionName::InServer(name); }

HRESULT ConnectAsAdmin(const ServerConnectionName& name, ServerAdmin& admin) {
  ServerConnection connection;
  if (const HRESULT hr = ServerConnection::Open(name, connection); FAILED(hr)) {
    kLog.Detail("{}", DescribeFailure(hr));
    return SetErrorDescription(E_UNEXPECTED, "ERROR: unable to establish connection to the server.");
  }
  if (!connection.IsAdministrator()) {
    return SetErrorDescription(E_UNEXPECTED, "ERROR: unable to establish administrative connection to the server.");
  }
  admin = ServerAdmin(std::move(connection));
  return S_OK;
}

HRESULT ConnectAsAdminWithRetry(const ServerConnectionName& name, ServerAdmin& admin) {
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    hr = ConnectAsAdmin(name, admin);
    if (SUCCEEDED(hr)) {
      if (attempt > 0) ClearErrorInfo();
      break;
    }
    kLog.LogErrorInfo("", hr);
    kLog.Warning("Failed to establish in-server connection. My re-attempt.");
    Sleep(kConnectPause);
  }
  return hr;
}

HRESULT GetInServerObjectManager(ServerAdmin& admin) {
  ServerConnectionName name;
  RETURN_IF_FAILED(GetInServerConnection(name));
  return ConnectAsAdminWithRetry(name, admin);
}

HRESULT ConnectInServer(IGPEnvironmentManager& env, const ServerLogger& log, ServerAdmin& admin,
                        FileSystemPath& scratch, std::string_view connect_step) {
  if (const HRESULT hr = GetInServerObjectManager(admin); FAILED(hr)) {
    log.LogErrorInfo(connect_step, hr);
    return hr;
  }
  if (const HRESULT hr = GetScratchWorkspace(env, scratch); FAILED(hr)) {
    log.LogErrorInfo("GetScratchWorkspace", hr);
    return hr;
  }
  return S_OK;
}

HRESULT GetMapServiceConfiguration(std::string_view service, JsonObject& properties, ServiceExtension& feature_server) {
  ServerAdmin admin;
  RETURN_IF_FAILED(GetInServerObjectManager(admin));
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(service, ServiceType::kMapServer, configuration));

  std::optional<ServiceExtension> extension = configuration.FindExtension(ServiceType::kFeatureServer);
  if (!extension) return Fail(E_FAIL, "The map service '{}' has no feature access.", service);
  properties = configuration.Properties();
  feature_server = std::move(*extension);
  return S_OK;
}

HRESULT GetServerInputDirectory(FileSystemPath& folder) {
  ServerConnectionName name;
  RETURN_IF_FAILED(GetInServerConnection(name));
  ServerConnection connection;
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  ServerDirectory directory;
  RETURN_IF_FAILED(ServerAdmin(connection).GetServerDirectory(ServerDirectoryType::kInput, directory));
  folder = directory.physical_path;
  return S_OK;
}

HRESULT GetServiceIdFilePath(const JsonObject& service, FileSystemPath& folder) {
  FileSystemPath input;
  RETURN_IF_FAILED(GetServerInputDirectory(input));
  const std::string id = service["properties"]["serviceId"].Text();
  if (id.empty()) return Fail(E_FAIL, "The service has no property 'serviceId'.");
  return input.Child(id, folder);
}

void DeletePublishedSDUnlessKept(std::string_view upload_id, const ServerAdmin& admin) {
  if (upload_id.empty() || !admin.Connection().IsOpen() || GetRegInt("KeepPublishedSD") != 0) return;
  const PreservedErrorInfo preserved;
  IgnoreFailure(admin.DeleteUpload(upload_id));
}

}  // namespace zandrel::ZandrelHelper
