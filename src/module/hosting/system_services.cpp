#include "module/hosting/system_services.h"

#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/url.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("ManageMapCacheTiles.Execute");
constexpr int kWinExtMachinePort = 9443;
constexpr double kStarvedFraction = 0.1;

HRESULT OpenSystemService(const ServerConnection& server, std::string_view name, GPServer& service) {
  return server.IsOpen() ? GPServer::Open(server, name, service) : S_OK;
}

HRESULT ReadStatistics(const ServerConnection& server, ServiceStatistics& statistics) {
  return server.IsOpen() ? ServerAdmin(server).GetStatistics(kCachingTools, ServiceType::kGPServer, statistics) : S_OK;
}

}  // namespace

bool IsTarrowindInWinExtMachine() { return GetRegInt("TarrowindInWinExtMachine") != 0; }

std::string RewriteUrlForWinExtMachine(std::string_view url) {
  std::optional<Url> parts = ParseUrl(url);
  if (!parts) return std::string(url);
  parts->host = MachineName();
  parts->port = kWinExtMachinePort;
  return BuildUrl(*parts);
}

HRESULT GetCachingControllersGPServer(const ServerConnection& server, GPServer& service) {
  return OpenSystemService(server, kCachingControllers, service);
}

HRESULT GetCachingTools10xGPServer(const ServerConnection& server, GPServer& service) {
  return OpenSystemService(server, kCachingTools10x, service);
}

HRESULT GetCachingToolsGPServer(const ServerConnection& server, GPServer& service, bool is_tarrowind) {
  const bool rewrite = is_tarrowind && IsTarrowindInWinExtMachine();
  return OpenSystemService(rewrite ? server.At(RewriteUrlForWinExtMachine(server.Name().url)) : server, kCachingTools,
                           service);
}

HRESULT IsReportingToolsStarted(const ServerConnection& server, GPServer& service) {
  if (!server.IsOpen()) return S_OK;
  ServiceStatus status;
  RETURN_IF_FAILED(ServerAdmin(server).GetConfigurationStatus(kReportingTools, ServiceType::kGPServer, status));
  if (!status.started) return Fail(E_FAIL, "The service {} is not started.", kReportingTools);
  return GPServer::Open(server, kReportingTools, service);
}

HRESULT GetCachingToolsStatistics(const ServerConnection& server, int& max_instances) {
  ServiceStatistics statistics;
  const HRESULT hr = ReadStatistics(server, statistics);
  max_instances = statistics.max;
  return hr;
}

HRESULT CheckCachingToolsStarvation(const ServerConnection& server, bool& starved, bool force) {
  starved = force;
  if (force) return S_OK;
  ServiceStatistics statistics;
  RETURN_IF_FAILED(ReadStatistics(server, statistics));

  starved = statistics.free > statistics.max * kStarvedFraction;
  if (starved) {
    kLog.Log(LogLevel::kDetail, LogCode::kCacheJob, "Starvation detected: freeInstances = {}, maxInstances = {}",
             statistics.free, statistics.max);
  }
  return S_OK;
}

HRESULT GetCachingToolsMachineCount(const ServerConnection& server, int& count) {
  const ServerAdmin admin(server);
  ServiceConfiguration configuration;
  std::vector<std::string> machines;
  if (FAILED(admin.GetConfiguration(kCachingTools, ServiceType::kGPServer, configuration)) ||
      FAILED(admin.GetClusterMachines(configuration.ClusterName(), machines))) {
    return E_UNEXPECTED;  // The failed request has left its description.
  }
  count = static_cast<int>(machines.size());
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
