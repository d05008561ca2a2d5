#pragma once

#include <string>
#include <string_view>

#include "platform/client/jobs/gp_server.h"

// The geoprocessing services that every server has. A connection that is not open is no failure here: the output then
// stays closed, or 0, so callers test it.
namespace zandrel::ZandrelHelper {

inline constexpr std::string_view kCachingControllers = "System/CachingControllers";
inline constexpr std::string_view kCachingTools = "System/CachingTools";
inline constexpr std::string_view kCachingTools10x = "System/CachingTools10x";
inline constexpr std::string_view kReportingTools = "System/ReportingTools";

// Whether the setting "TarrowindInWinExtMachine" is on: this process runs beside a containerised server, not in it.
bool IsTarrowindInWinExtMachine();
// The URL with this machine as its host, and the port that such a server is reached by.
std::string RewriteUrlForWinExtMachine(std::string_view url);

HRESULT GetCachingControllersGPServer(const ServerConnection& server, GPServer& service);
HRESULT GetCachingTools10xGPServer(const ServerConnection& server, GPServer& service);
// With `is_tarrowind` and `IsTarrowindInWinExtMachine`, the service is reached through the rewritten URL.
HRESULT GetCachingToolsGPServer(const ServerConnection& server, GPServer& service, bool is_tarrowind = false);
// E_FAIL unless the service is started.
HRESULT IsReportingToolsStarted(const ServerConnection& server, GPServer& service);

// The most instances that the caching tools may have; -1 when they cannot be used, 0 after a failure.
HRESULT GetCachingToolsStatistics(const ServerConnection& server, int& max_instances);
// Starved means that more than a tenth of the instances have nothing to do. With `force` the server is not asked.
HRESULT CheckCachingToolsStarvation(const ServerConnection& server, bool& starved, bool force);
HRESULT GetCachingToolsMachineCount(const ServerConnection& server, int& count);

}  // namespace zandrel::ZandrelHelper
