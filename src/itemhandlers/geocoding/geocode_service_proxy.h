#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itemhandlers/geocoding/address_field_matcher.h"
#include "platform/client/http/rest_connection.h"
#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

class ServerAdmin;

// How the caller reaches a geocode service, from the handler's geocode options ("impersonatePortalUser" and
// "geocodeServiceToken").
struct GeocodeServiceOptions {
  // Each property only when it is of its kind.
  static GeocodeServiceOptions Read(const std::optional<PropertySet>& properties);

  // Whether the service may get the identity of the request that the server runs, when it is federated.
  bool impersonatePortalUser = true;
  // Sent to the service as "token"; a secret.
  std::string token;
};

// The portal's federated servers, by their public and their private URLs, for deciding whether a service may get the
// identity of the request that the server runs. A service on any other server never gets it.
using FederatedServerLister = std::function<HRESULT(std::vector<std::string>& server_urls)>;
// The servers of the portal of the server that `admin` administers.
FederatedServerLister FederatedServersOf(const ServerAdmin& admin);

// What connecting to a geocode service settled: the URL that answers, whether requests carry the identity of the
// request that the server runs, and the service's description with its locales. Never changes once made.
struct GeocodeServiceConnection {
  std::string url;
  bool useIdentity = false;
  std::string identityServerUrl;  // The federated server whose requests carry the identity.
  JsonObject serviceDescription;
  LocaleTable locales;
};

// A client of one geocode service for one caller: the shared connection and the caller's own token.
class GeocodeServiceProxy {
 public:
  GeocodeServiceProxy() = default;
  GeocodeServiceProxy(std::shared_ptr<const GeocodeServiceConnection> connection, std::string token)
      : connection_(std::move(connection)), token_(std::move(token)) {}

  const std::string& Url() const { return connection_->url; }
  bool UsesIdentity() const { return connection_->useIdentity; }
  const JsonObject& ServiceDescription() const { return connection_->serviceDescription; }
  const LocaleTable& Locales() const { return connection_->locales; }
  bool HasRecognizedNames() const { return connection_->locales.hasRecognizedNames; }

  // Sends one batch of "addresses" ({"records": [{"attributes": {"OBJECTID", ...}}]}) to "geocodeAddresses", asking
  // for the locations in `out_sr`. A country that is empty or "world" is not sent.
  HRESULT GeocodeAddresses(const JsonObject& addresses, const SpatialReference& out_sr, std::string_view source_country,
                           JsonObject& response) const;

 private:
  std::shared_ptr<const GeocodeServiceConnection> connection_;
  std::string token_;
};

// The connections to geocode services, kept for the life of the process and shared by every run in it.
class GeocodeServiceFactory {
 public:
  // A proxy for the URL exactly as given: connected once for each URL and each choice of impersonation, and handed to
  // each caller with the caller's own token. A failed connection is not kept, and is logged but not reported: the
  // caller says what it was trying to do.
  static HRESULT GetGeocodeServiceProxy(const ServerMsgMgr* messages, const std::string& url,
                                        const GeocodeServiceOptions& options,
                                        const FederatedServerLister& federated_servers, GeocodeServiceProxy& proxy);

  // Forgets every connection, for tests.
  static void ClearCache();
};

// The private URL of a service that the caller reaches by the public address of the portal that this server belongs
// to: the portal's private address with the service's path after its first segment. S_FALSE when none applies.
HRESULT DerivePrivateServiceUrl(std::string_view url, std::string& private_url);

// How long a failed request waits before it is sent once more.
inline constexpr Duration kGeocodeRetryWait = std::chrono::seconds(10);

}  // namespace zandrel
