#include "itemhandlers/geocoding/geocode_service_proxy.h"

#include <map>
#include <mutex>

#include "module/scoped_method_logger.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/http/identity.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/framework/text/url_guard.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kConnectLog("GeocodeServiceProxy.Connect", {.detail = LogCode::kStep});
constexpr ServerLogger kFactoryLog("GeocodeServiceFactory.GetGeocodeServiceProxy");
constexpr ServerLogger kDescriptionLog("GeocodeServiceProxy.GetServiceDesc");
constexpr ServerLogger kSendLog("SendGeocodeServiceRequest", {.detail = LogCode::kStep});
constexpr ServerLogger kIdentityLog("SendGeocodeServiceRequestWithIdentity", {.detail = LogCode::kStep});

// The oldest release of the geocode interface whose batches and address fields are understood here.
constexpr double kOldestVersion = 10.1;

// What the service itself answered: asking again would get the same answer.
bool IsFinalAnswer(HRESULT hr) {
  return hr == E_ACCESSDENIED || hr == E_FILENOTFOUND || hr == E_INVALIDARG || hr == E_ALREADYEXISTS;
}

struct CacheKey {
  std::string url;
  bool impersonate = true;
  friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
};

// A proxy that sends the user's identity must never be handed to a caller who asked for none, nor the other way
// round, so impersonation is part of the key.
struct ProxyCache {
  std::mutex mutex;
  std::map<CacheKey, std::shared_ptr<const GeocodeServiceConnection>> connections;
};

ProxyCache& Cache() {
  static ProxyCache cache;
  return cache;
}

std::string WithSlash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

// Whether the URL lies below one of the servers, compared by origin and path without case.
std::string FindOwningServer(std::string_view url, const std::vector<std::string>& servers) {
  const std::string service = WithSlash(ToLower(UrlWithoutSecrets(url)));
  for (const std::string& server : servers) {
    if (server.empty() || !IsSameOrigin(url, server)) continue;
    if (service.starts_with(WithSlash(ToLower(UrlWithoutSecrets(server))))) return server;
  }
  return {};
}

// One request, sent once more after a wait unless the service itself refused it.
HRESULT SendWithRetry(const RestConnection& connection, HttpMethod method, const std::string& url,
                      const RequestParameters& parameters, JsonObject& reply) {
  const auto send = [&] {
    return method == HttpMethod::kGet ? connection.Get(url, reply, parameters)
                                      : connection.Post(url, parameters, reply);
  };
  const HRESULT first = send();
  if (SUCCEEDED(first) || IsFinalAnswer(first)) return first;
  kSendLog.Warning("The geocode service did not answer {}; it is asked again.", UrlWithoutSecrets(url));
  Sleep(kGeocodeRetryWait);
  return send();
}

HRESULT SendRequest(const GeocodeServiceConnection& service, HttpMethod method, const std::string& url,
                    const RequestParameters& parameters, JsonObject& reply) {
  const ScopedMethodLogger scope(kSendLog, std::nullopt,
                                 {LogCode(23814), LoadString(StringId::kGeocodeSendRequestEnding)});
  kSendLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kGeocodeSendingRequest));
  std::shared_ptr<Identity> identity;
  if (service.useIdentity) {
    kIdentityLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kGeocodeRetryWithIdentity));
    AccessToken token;
    if (const HRESULT hr = GetCurrRequestIdentity(token); FAILED(hr)) {
      kIdentityLog.LogErrorInfo(LoadString(StringId::kGeocodeIdentityMissing), hr);
      return hr;
    }
    // The identity is good for the federated server alone; any other host that a redirect leads to gets none.
    identity = ExternalIdentity(service.identityServerUrl, std::move(token));
  }
  RestConnection connection(identity);
  connection.SetUrlGuard(CheckUrlHostAllowed);
  const HRESULT hr = SendWithRetry(connection, method, url, parameters, reply);
  if (FAILED(hr) && service.useIdentity)
    kIdentityLog.LogErrorInfo(LoadString(StringId::kGeocodeIdentityRetryFailed), hr);
  return hr;
}

RequestParameters WithToken(RequestParameters parameters, const std::string& token) {
  if (!token.empty()) parameters.emplace_back("token", token);
  return parameters;
}

HRESULT GetServiceDesc(const ServerMsgMgr* messages, const GeocodeServiceConnection& service, const std::string& token,
                       JsonObject& description) {
  kDescriptionLog.Detail("{}", FormatString(StringId::kGettingGeocodeDescription, UrlWithoutSecrets(service.url)));
  JsonObject reply;
  HRESULT hr = service.url.empty() ? Fail(E_INVALIDARG, "The geocode service has no URL.") : S_OK;
  // The token goes among the parameters of the GET; no log line holds a request's parameters.
  if (SUCCEEDED(hr)) hr = SendRequest(service, HttpMethod::kGet, service.url, WithToken({{"f", "json"}}, token), reply);
  if (FAILED(hr)) {
    kDescriptionLog.LogErrorInfo(LoadString(StringId::kGeocodeDescriptionRequestFailed), hr);
    return hr;
  }
  const std::optional<double> version = reply["currentVersion"].AsDouble();
  if (!version) return Fail(E_FAIL, "The geocode service {} gives no version.", UrlWithoutSecrets(service.url));
  // The version is a decimal such as 10.1, which a double holds only nearly.
  if (*version + 1e-9 < kOldestVersion) {
    const HRESULT old = Fail(E_FAIL, "The geocode service is of version {}.", *version);
    const ServerLogger log("GeocodeService.Connect");
    return messages ? messages->ReportError(old, log, Message::kGeocodeServiceTooOld, UrlWithoutSecrets(service.url))
                    : old;
  }
  description = reply;
  return S_OK;
}

HRESULT IsFederatedWithPortal(std::string_view url, const FederatedServerLister& federated_servers,
                              std::string& server) {
  server.clear();
  if (!federated_servers) return S_OK;
  std::vector<std::string> servers;
  RETURN_IF_FAILED(federated_servers(servers));
  server = FindOwningServer(url, servers);
  return S_OK;
}

bool HasGeocodeServicePath(const std::string& url) {
  const std::string path = WithSlash(url);
  const size_t rest = path.find("/rest/services/");
  return rest != std::string::npos && rest >= 2 && path.ends_with("GeocodeServer/");
}

// Through the portal's private address first, when the caller used its public one.
HRESULT TryPrivateUrl(const ServerMsgMgr* messages, const std::string& url, const std::string& token,
                      const FederatedServerLister& federated, GeocodeServiceConnection& connection) {
  std::string private_url;
  IgnoreFailure(DerivePrivateServiceUrl(url, private_url));
  if (private_url.empty()) return S_FALSE;
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}",
                  FormatString(StringId::kGeocodePrivateUrlAttempt, UrlWithoutSecrets(private_url)));
  std::string server;
  if (IsFederatedWithPortal(private_url, federated, server) != S_OK) return S_FALSE;
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}",
                  FormatString(StringId::kGeocodeServiceIsPortalProxy, server.empty() ? "false" : "true"));
  GeocodeServiceConnection candidate{private_url, !server.empty(), server, {}, {}};
  JsonObject description;
  if (GetServiceDesc(messages, candidate, token, description) != S_OK) {
    return S_FALSE;
  }
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kGeocodeProxyDescriptionRead));
  candidate.serviceDescription = description;
  connection = std::move(candidate);
  return S_OK;
}

HRESULT ConnectImpl(const ServerMsgMgr* messages, const std::string& url, const GeocodeServiceOptions& options,
                    const FederatedServerLister& federated, GeocodeServiceConnection& connection) {
  if (url.empty()) return Fail(E_FAIL, "The geocode service has no URL.");
  if (!options.impersonatePortalUser) {
    connection = {url, false, {}, {}, {}};
    RETURN_IF_FAILED(GetServiceDesc(messages, connection, options.token, connection.serviceDescription));
  } else if (TryPrivateUrl(messages, url, {}, federated, connection) != S_OK) {
    ClearErrorInfo();
    kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}",
                    FormatString(StringId::kGeocodePrivateUrlFailed, UrlWithoutSecrets(url)));
    std::string server;
    if (HasGeocodeServicePath(url)) {
      if (const HRESULT hr = IsFederatedWithPortal(url, federated, server); FAILED(hr)) {
        kConnectLog.LogErrorInfo(LoadString(StringId::kGeocodeFederationUnknown), hr);
        return hr;
      }
    }
    connection = {url, !server.empty(), server, {}, {}};
    if (const HRESULT hr = GetServiceDesc(messages, connection, {}, connection.serviceDescription); FAILED(hr)) {
      kConnectLog.LogErrorInfo(LoadString(StringId::kGeocodeDescriptionFailed), hr);
      return hr;
    }
  }
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kDeserializingGeocodeDescription));
  connection.locales = {};
  if (const HRESULT hr = AddressFieldMatcher::BuildLocaleTable(connection.serviceDescription, connection.locales);
      FAILED(hr)) {
    kConnectLog.LogErrorInfo(LoadString(StringId::kGeocodeDescriptionUnreadable), hr);
    return hr;
  }
  return S_OK;
}

}  // namespace

GeocodeServiceOptions GeocodeServiceOptions::Read(const std::optional<PropertySet>& properties) {
  GeocodeServiceOptions options;
  if (!properties) return options;
  if (const Variant& impersonate = (*properties)["impersonatePortalUser"]; impersonate.IsBoolean()) {
    options.impersonatePortalUser = *impersonate.AsBool();
  }
  if (const Variant& value = (*properties)["geocodeServiceToken"]; value.IsString()) options.token = value.Text();
  return options;
}

FederatedServerLister FederatedServersOf(const ServerAdmin& admin) {
  return [admin](std::vector<std::string>& urls) {
    std::vector<FederatedServer> servers;
    RETURN_IF_FAILED(admin.GetFederatedServers(servers));
    urls.clear();
    for (const FederatedServer& server : servers) {
      urls.push_back(server.url);
      if (!server.admin_url.empty()) urls.push_back(server.admin_url);
    }
    return S_OK;
  };
}

HRESULT GeocodeServiceProxy::GeocodeAddresses(const JsonObject& addresses, const SpatialReference& out_sr,
                                              std::string_view source_country, JsonObject& response) const {
  if (!connection_ || connection_->url.empty()) return Fail(E_UNEXPECTED, "The geocode service is not connected.");
  if (out_sr.IsUnknown()) return Fail(E_INVALIDARG, "Geocoded locations need a spatial reference.");
  RequestParameters parameters{
      {"f", "json"}, {"addresses", addresses.ToString()}, {"outSR", std::to_string(out_sr.Wkid())}};
  if (!source_country.empty() && !EqualsNoCase(source_country, "world")) {
    parameters.emplace_back("sourceCountry", std::string(source_country));
  }
  return SendRequest(*connection_, HttpMethod::kPost, Trim(connection_->url, "/") + "/geocodeAddresses",
                     WithToken(std::move(parameters), token_), response);
}

HRESULT GeocodeServiceFactory::GetGeocodeServiceProxy(const ServerMsgMgr* messages, const std::string& url,
                                                      const GeocodeServiceOptions& options,
                                                      const FederatedServerLister& federated_servers,
                                                      GeocodeServiceProxy& proxy) {
  if (url.empty()) return Fail(E_INVALIDARG, "No geocode service is given.");
  ProxyCache& cache = Cache();
  const CacheKey key{url, options.impersonatePortalUser};
  const std::string& token = options.token;
  {
    const std::lock_guard lock(cache.mutex);
    if (const auto found = cache.connections.find(key); found != cache.connections.end()) {
      proxy = GeocodeServiceProxy(found->second, token);
      return S_OK;
    }
  }
  // Connecting takes requests, which other runs need not wait for; two that race connect twice, and one is kept.
  // A new connection that may carry the user's identity is made without the caller's token, and its first caller
  // sends none; a later caller's token goes with every request of its own proxy.
  const ScopedMethodLogger scope(kFactoryLog, std::nullopt,
                                 {LogCode(23817), LoadString(StringId::kCreateGeocodeServiceProxyEnding)});
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kGeocodeConnectionStarting));
  auto connection = std::make_shared<GeocodeServiceConnection>();
  if (const HRESULT hr = ConnectImpl(messages, url, options, federated_servers, *connection); FAILED(hr)) {
    kConnectLog.Error("{}", FormatString(StringId::kGeocodeServiceUrlUnusable, UrlWithoutSecrets(url)));
    kConnectLog.LogErrorInfo("Connecting to the geocode service failed", hr);
    return hr;
  }
  kConnectLog.Log(LogLevel::kScope, LogCode::kStep, "{}", LoadString(StringId::kGeocodeConnectionEnding));
  const std::lock_guard lock(cache.mutex);
  const auto [entry, inserted] = cache.connections.emplace(key, std::move(connection));
  proxy = GeocodeServiceProxy(entry->second, options.impersonatePortalUser ? std::string() : token);
  return S_OK;
}

void GeocodeServiceFactory::ClearCache() {
  const std::lock_guard lock(Cache().mutex);
  Cache().connections.clear();
}

HRESULT DerivePrivateServiceUrl(std::string_view url, std::string& private_url) {
  private_url.clear();
  const std::optional<Url> parsed = ParseUrl(url);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty() || parsed->path.size() < 2) return S_FALSE;
  // The path after its first segment, the web adaptor's.
  const size_t second = parsed->path.find('/', 1);
  if (second == std::string::npos || second + 1 >= parsed->path.size()) return S_FALSE;
  const std::string remainder = parsed->path.substr(second + 1);

  if (!GetServerEnvironment()) return Fail(E_UNEXPECTED, "There is no server environment.");
  const std::string owning = GetServerProperty(ServerProperty::kOwningSystemUrl).Text();
  const std::optional<Url> portal = ParseUrl(owning);
  if (owning.empty() || !portal || !EqualsNoCase(portal->host, parsed->host)) return S_FALSE;
  const std::optional<Url> inside = ParseUrl(GetServerProperty(ServerProperty::kOwningSystemPrivateUrl).Text());
  if (!inside || inside->scheme.empty() || inside->host.empty() || inside->path.size() < 2) return S_FALSE;
  const std::string first_segment = Split(std::string_view(inside->path).substr(1), '/').front();
  if (first_segment.empty()) return S_FALSE;
  private_url = inside->port == 0 ? fmt::format("{}://{}/{}/{}", inside->scheme, inside->host, first_segment, remainder)
                                  : fmt::format("{}://{}:{}/{}/{}", inside->scheme, inside->host, inside->port,
                                                first_segment, remainder);
  return S_OK;
}

}  // namespace zandrel
