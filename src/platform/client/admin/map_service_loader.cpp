/*
 * Builds a map server in this process from the properties of a running service. The status is
 * asked first, so that a stopped service fails with its own message before its configuration is
 * fetched.
 */
#include "platform/client/admin/map_service_loader.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT CreateServerContext(const ServerAdmin& admin, std::string_view service, MapServer& map_server) {
  ServiceStatus status;
  RETURN_IF_FAILED(admin.GetConfigurationStatus(service, ServiceType::kMapServer, status));
  if (!status.started) return Fail(E_FAIL, "The map service '{}' is stopped.", service);

  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(service, ServiceType::kMapServer, configuration));
  return map_server.Construct(PropertySet::FromJson(configuration.Properties()));
}

}  // namespace zandrel
