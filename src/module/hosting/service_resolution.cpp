#include "module/hosting/service_resolution.h"

#include <algorithm>

#include "module/hosting/server_objects.h"
#include "platform/client/http/http.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("ZandrelHelper::ResolveService");
constexpr int kServiceParameter = 0;

bool CanBeCached(std::string_view type) {
  return EqualsNoCase(type, ServiceType::kMapServer) || EqualsNoCase(type, ServiceType::kImageServer);
}

bool IsServicesSegment(const std::string& segment) { return EqualsNoCase(segment, "services"); }

HRESULT ReportUnreachable(HRESULT hr, IGPMessages& messages) {
  kLog.Warning("{}", DescribeFailure(hr));
  SetBadParameter(messages, kServiceParameter, Message::kCannotAccessService);
  return CheckForErrors(hr, messages);
}

// What only one of the two URLs tells is no difference.
bool BelongsTo(const Url& service, const Url& server) {
  const std::vector<std::string> service_path = DelimitedList(service.path, '/');
  const std::vector<std::string> server_path = DelimitedList(server.path, '/');
  return IsSameHost(service.host, server.host) &&
         (service.port == 0 || server.port == 0 || service.port == server.port) &&
         (service_path.empty() || server_path.empty() || service_path.front() == server_path.front());
}

HRESULT FindFederatedServer(const ServerAdmin& hosting, std::string_view url, IGPMessages& messages,
                            ResolvedService& service) {
  std::vector<FederatedServer> servers;
  if (const HRESULT hr = hosting.GetFederatedServers(servers); FAILED(hr)) return ReportUnreachable(hr, messages);

  const std::optional<Url> wanted = ParseUrl(url);
  for (const FederatedServer& server : servers) {
    const std::optional<Url> candidate = ParseUrl(server.url);
    if (!wanted || !candidate || !BelongsTo(*wanted, *candidate)) continue;
    service.server_url = server.url;
    service.alternate_server_url = server.admin_url;
    return S_OK;
  }
  return CheckForErrors(Fail(E_FAIL, "{} is not a service of any of the portal's servers, such as {}.",
                             UrlWithoutSecrets(url), hosting.Connection().Name().url),
                        messages);
}

// A server object is under a connection file, or under the services URL of a server named by its URL, which is then
// reached as the signed-in user, as the upload that named it reached it.
HRESULT OpenConnectionName(const std::string& connection, ServerConnectionName& name) {
  if (!IsUrl(connection)) return ServerConnectionName::FromFile(connection, name);
  PropertySet properties = BuildServerConnectionProperties(connection);
  properties.Set("UseSSOIdentityIfPortalOwned", true);
  return ServerConnectionName::FromProperties(properties, name);
}

}  // namespace

std::optional<ServiceReference> SplitServiceUrl(std::string_view url) {
  const std::vector<std::string> segments = DelimitedList(url.substr(0, url.find_first_of("?#")), '/');
  if (segments.size() < 2) return std::nullopt;
  const bool ends_with_type = CanBeCached(segments.back());
  if (!ends_with_type && std::ranges::none_of(segments, IsServicesSegment)) return std::nullopt;

  const auto name = segments.rbegin() + 1;
  ServiceReference service{PercentDecode(*name),
                           ends_with_type ? segments.back() : std::string(ServiceType::kMapServer)};
  // The folder is what follows "services", unless that is the name itself.
  if (segments.size() > 3) {
    const auto services = std::find_if(name + 2, segments.rend(), IsServicesSegment);
    if (services != segments.rend()) service.name = PercentDecode(*(services - 1)) + '/' + service.name;
  }
  return service;
}

HRESULT GetServiceFromInputValue(const GPData& value, IGPMessages& messages, ResolvedService& service) {
  service = {};
  const auto* picked = std::get_if<ServerObjectValue>(&value);
  if (!picked || picked->name.empty() || !CanBeCached(picked->type)) return S_OK;

  ServerConnectionName connection;
  if (FAILED(OpenConnectionName(picked->connection_file, connection))) return ReportUnreachable(E_FAIL, messages);
  service.name = picked->name;
  service.type = picked->type;
  if (!connection.portal_url.empty()) return S_OK;
  service.connection = std::move(connection);
  service.from_input_value = true;
  return S_OK;
}

PropertySet BuildServerConnectionProperties(std::string_view services_url) {
  return {{"url", services_url}, {"connectionType", 2}, {"connectionMode", 1}, {"serverType", 1}};
}

HRESULT ConnectToServerByServicesUrl(std::string_view server_url, std::string_view name, std::string_view type,
                                     ServerConnection& server) {
  PropertySet properties = BuildServerConnectionProperties(std::string(server_url) + "/services");
  properties.Set("UseSSOIdentityIfPortalOwned", true);
  properties.Set("TOKENPROVIDERTYPE", "portal");
  ServerConnectionName connection;
  RETURN_IF_FAILED(ServerConnectionName::FromProperties(properties, connection));
  ServerConnection opened;
  RETURN_IF_FAILED(ServerConnection::Open(connection, opened));
  RemoteService running;
  RETURN_IF_FAILED(GetServerObject(opened, name, type, running));
  server = std::move(opened);
  return S_OK;
}

HRESULT ParseServiceUrl(std::string_view url, IGPMessages& messages, ResolvedService& service) {
  if (url.empty()) return Fail(E_POINTER, "No service is named.");
  const std::optional<ServiceReference> named = SplitServiceUrl(url);
  if (!named) {
    service.bad_url = true;
    SetBadParameter(messages, kServiceParameter, Message::kNoAdministrativeAccess);
    return E_FAIL;
  }
  service.name = named->name;
  service.type = named->type;

  if (FAILED(GetHostedServer(service.hosted_server))) return CheckForErrors(E_FAIL, messages);
  ServerConnection connection;
  if (FAILED(ServerConnection::Open(service.hosted_server, connection))) return ReportUnreachable(E_FAIL, messages);

  // Unless one of the portal's servers runs it, the service is the hosting server's.
  service.connection = service.hosted_server;
  const ServerAdmin hosting(connection);
  JsonObject portal;
  service.portal_unreadable = FAILED(hosting.GetPortalProperties(portal));
  if (service.portal_unreadable) {
    ClearErrorInfo();
    return S_OK;
  }
  if (const HRESULT hr = portal.Require("isPortal", service.is_portal); FAILED(hr))
    return ReportUnreachable(hr, messages);
  return service.is_portal ? FindFederatedServer(hosting, url, messages, service) : S_OK;
}

HRESULT ConnectToServiceByUrl(IGPMessages& messages, ResolvedService& service) {
  if (service.hosted_server.IsEmpty())
    return CheckForErrors(Fail(E_FAIL, "The portal has no hosting server."), messages);

  const auto answers = [&](const std::string& url) {
    JsonObject reply;
    return SUCCEEDED(RestConnection(service.hosted_server.identity).Get(url + "/admin", reply));
  };
  std::string url;
  if (!service.server_url.empty() && !service.alternate_server_url.empty()) {
    url = answers(service.server_url)             ? service.server_url
          : answers(service.alternate_server_url) ? service.alternate_server_url
                                                  : "";
  }
  service.connection = {};
  if (url.empty()) return ReportUnreachable(E_FAIL, messages);
  ClearErrorInfo();

  ServerConnection connection;
  if (const HRESULT hr = ConnectToServerByServicesUrl(url, service.name, service.type, connection); FAILED(hr)) {
    return ReportUnreachable(hr, messages);
  }
  service.connection = connection.Name();
  return S_OK;
}

HRESULT ResolveService(const GPData& value, IGPMessages& messages, ResolvedService& service) {
  RETURN_IF_FAILED(GetServiceFromInputValue(value, messages, service));
  if (service.from_input_value) return S_OK;
  // A service picked from a connection that the portal owns is found by its URL, as the portal's user.
  std::string url = ToText(value);
  if (const auto* picked = std::get_if<ServerObjectValue>(&value); picked && !service.name.empty()) {
    ServerConnectionName owned;
    RETURN_IF_FAILED(OpenConnectionName(picked->connection_file, owned));
    url = fmt::format("{}/rest/services/{}/{}", owned.url, EncodePath(service.name), EncodeSegment(service.type));
  }
  RETURN_IF_FAILED(ParseServiceUrl(url, messages, service));
  return service.is_portal ? ConnectToServiceByUrl(messages, service) : S_OK;
}

}  // namespace zandrel::ZandrelHelper
