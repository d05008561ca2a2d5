/*
 * Tests proxies to geocode services against scripted HTTP servers that record their requests: how
 * connections are cached, when a failed one is tried again, which versions are accepted and whose
 * token goes where. A test scripts replies for a path, asks the factory for a proxy and reads back
 * what the server received. The cache and the server environment outlive a test, so the fixture
 * empties the first before and after each test and resets the second afterwards. Tests that go
 * through several cases also empty the cache between them.
 */
#include "itemhandlers/geocoding/geocode_service_proxy.h"

#include <gtest/gtest.h>

#include "platform/framework/settings/server_environment.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr const char* kDescription = R"({"currentVersion": 10.8, "addressFields": [
  {"name": "Address", "alias": "Address", "type": "kelmFieldTypeString", "required": false}],
  "locatorProperties": {"SuggestedBatchSize": 2}})";
constexpr const char* kServicePath = "/server/rest/services/Town/GeocodeServer";

class GeocodeServiceProxyTest : public testing::Test {
 protected:
  void SetUp() override { GeocodeServiceFactory::ClearCache(); }
  void TearDown() override {
    GeocodeServiceFactory::ClearCache();
    SetServerEnvironment(std::nullopt);
  }

  // Without a lister the proxy is asked for with an empty function. Only the test of the user's
  // identity passes one.
  HRESULT GetProxy(const std::string& url, GeocodeServiceOptions options, GeocodeServiceProxy& proxy,
                   FederatedServerLister servers = {}) {
    return GeocodeServiceFactory::GetGeocodeServiceProxy(&messages_, url, options, servers, proxy);
  }

  // Inside a server, running a request of a user with a token.
  static void RunRequestOf(const std::string& token) {
    SetServerEnvironment(ServerEnvironment{.user_name = "ann", .token = token, .referer = "https://portal.test"});
  }

  ServerMsgMgr messages_;
  ScriptedServer service_;
};

TEST_F(GeocodeServiceProxyTest, ConnectsOnceForEachUrlAndChoiceOfImpersonation) {
  service_.On(kServicePath, kDescription);
  const std::string url = service_.Url(kServicePath);
  GeocodeServiceProxy first;
  GeocodeServiceProxy again;
  ASSERT_EQ(GetProxy(url, {}, first), S_OK);
  ASSERT_EQ(GetProxy(url, {}, again), S_OK);
  // Two proxies were asked for and the service saw one request, so the second came from the cache.
  EXPECT_EQ(service_.Requests(kServicePath).size(), 1u);
  EXPECT_EQ(again.Url(), url);
  // The description names no locales, and the proxy still reports one.
  EXPECT_EQ(again.Locales().locales.size(), 1u);

  // A proxy that was made to send the user's identity is never handed to one who asked for none.
  ASSERT_EQ(GetProxy(url, {.impersonatePortalUser = false}, again), S_OK);
  EXPECT_EQ(service_.Requests(kServicePath).size(), 2u);
  // The key is the URL as given.
  service_.On("/server/rest/services/Town/geocodeserver", kDescription);
  // This URL differs from the first in letter case alone. A key that ignored case would find the
  // earlier proxy, and the new path would see no request.
  ASSERT_EQ(GetProxy(service_.Url("/server/rest/services/Town/geocodeserver"), {}, again), S_OK);
  EXPECT_EQ(service_.Requests("/server/rest/services/Town/geocodeserver").size(), 1u);
}

TEST_F(GeocodeServiceProxyTest, RetriesOnceTenSecondsLaterUnlessTheServiceRefused) {
  // The three refusals come with HTTP status 200 and their error in the body, so it is the code in
  // the JSON that rules out a second try. The 502 has no body to read and counts as a passing
  // failure.
  const struct {
    const char* name;
    std::string body;
    int status;
    size_t requests;
  } cases[] = {
      {"an error status", "", 502, 2},
      {"access denied", R"({"error": {"code": 403, "message": "No."}})", 200, 1},
      {"not found", R"({"error": {"code": 404, "message": "No such service."}})", 200, 1},
      {"invalid", R"({"error": {"code": 400, "message": "Bad request."}})", 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeocodeServiceFactory::ClearCache();
    ScriptedServer failing;
    failing.On(kServicePath, [&](const ScriptedServer::Request&) { return ScriptedServer::Answer{c.body, c.status}; });
    // The fake clock has to be in place before the call, as the wait between the two tries is
    // measured on it.
    const FakeClock clock;
    GeocodeServiceProxy proxy;
    EXPECT_TRUE(FAILED(GetProxy(failing.Url(kServicePath), {}, proxy)));
    EXPECT_EQ(failing.Requests(kServicePath).size(), c.requests);
    // Two requests have one wait between them, and a single request has none. The 502 case
    // therefore shows exactly kGeocodeRetryWait, and the 403 case shows zero.
    EXPECT_EQ(clock.Elapsed(), c.requests == 2 ? kGeocodeRetryWait : Duration(0));
  }
  // No answer at all is retried too, and a failure leaves nothing in the cache.
  ScriptedServer dead;
  // The URL is read while the server still runs. After Stop nothing answers there, which gives a
  // failure to connect instead of an error reply.
  const std::string url = dead.Url(kServicePath);
  dead.Stop();
  const FakeClock clock;
  GeocodeServiceProxy proxy;
  EXPECT_EQ(GetProxy(url, {}, proxy), E_CANNOTCONNECT);
  EXPECT_EQ(clock.Elapsed(), kGeocodeRetryWait);
}

TEST_F(GeocodeServiceProxyTest, RefusesAServiceOlderThanBatchGeocoding) {
  // The two versions lie on either side of the limit: 10.0 is refused and 10.1 is accepted. Each
  // has its own path, and the version goes into the JSON as a bare number.
  for (const auto& [version, hr] : {std::pair{"10.0", E_FAIL}, std::pair{"10.1", S_OK}}) {
    SCOPED_TRACE(version);
    GeocodeServiceFactory::ClearCache();
    const std::string path = std::string("/v") + version + kServicePath;
    // This description has no locatorProperties, so a missing batch size does not stop a
    // connection. It is the import that refuses such a service.
    service_.On(path, fmt::format(R"({{"currentVersion": {}, "addressFields": [{{"name": "Address", "alias": "A"}}]}})",
                                  version));
    GeocodeServiceProxy proxy;
    EXPECT_EQ(GetProxy(service_.Url(path), {}, proxy), hr);
  }
}

TEST_F(GeocodeServiceProxyTest, SendsTheUsersIdentityOnlyToTheServersOfThePortal) {
  const CapturedLog log;
  SetServerEnvironment(ServerEnvironment{.user_name = "ann",
                                         .token = "user-token",
                                         .referer = "https://portal.test",
                                         .properties = {{"OwningSystemURL", "https://portal.test/portal"}}});
  service_.On(kServicePath, kDescription);
  service_.On(std::string(kServicePath) + "/geocodeAddresses",
              R"({"spatialReference": {"wkid": 4326}, "locations": []})");
  ScriptedServer stranger;
  stranger.On(kServicePath, kDescription);
  // What a server says of itself proves nothing: this one claims our portal.
  const std::string claim = R"({"currentVersion": 10.8, "owningSystemUrl": "https://portal.test/portal",
    "authInfo": {"isTokenBasedSecurity": true, "tokenServicesUrl": "https://portal.test/portal/sharing/rest/generateToken"}})";
  stranger.On("/server/rest/info", claim);
  stranger.On("/server/rest", claim);
  stranger.On(std::string(kServicePath) + "/geocodeAddresses",
              R"({"spatialReference": {"wkid": 4326}, "locations": []})");
  // The portal federates `service_` alone, whatever the stranger says of itself.
  const FederatedServerLister portal_servers = [&](std::vector<std::string>& urls) {
    urls = {service_.Url("/server")};
    return S_OK;
  };
  // No records are needed, since the test looks at the headers and parameters of the requests and
  // not at any placed address.
  const JsonObject addresses{{"records", JsonArray()}};
  JsonObject response;

  GeocodeServiceProxy federated;
  ASSERT_EQ(GetProxy(service_.Url(kServicePath), {}, federated, portal_servers), S_OK);
  EXPECT_TRUE(federated.UsesIdentity());
  ASSERT_EQ(federated.GeocodeAddresses(addresses, SpatialReference::Wgs84(), "", response), S_OK);
  const auto sent = service_.Requests(std::string(kServicePath) + "/geocodeAddresses");
  // The log speaks of a failed call and another attempt, yet the service receives a single
  // request, and that one already carries the user's token.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer user-token");
  EXPECT_NE(log.Text().find("Geocode service call failed. Service is portal proxy. Attempting again with current "
                            "users identity (token)"),
            std::string::npos);

  GeocodeServiceProxy other;
  ASSERT_EQ(GetProxy(stranger.Url(kServicePath), {.token = "caller-token"}, other, portal_servers), S_OK);
  // Impersonation was left at its default here as for the first proxy. The stranger is missing
  // from the lister's URLs, and that alone keeps the user's identity back.
  EXPECT_FALSE(other.UsesIdentity());
  ASSERT_EQ(other.GeocodeAddresses(addresses, SpatialReference::Wgs84(), "World", response), S_OK);
  // The caller who made the connection sends no token; one who finds it made sends its own.
  GeocodeServiceProxy later;
  ASSERT_EQ(GetProxy(stranger.Url(kServicePath), {.token = "later-token"}, later, portal_servers), S_OK);
  ASSERT_EQ(later.GeocodeAddresses(addresses, SpatialReference::Wgs84(), "", response), S_OK);
  const auto requests = stranger.Requests(std::string(kServicePath) + "/geocodeAddresses");
  // The first request comes from the proxy that made the connection, the second from the one that
  // found it in the cache. The assertions below rely on that order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].authorization, "");
  EXPECT_FALSE(requests[0].parameters.contains("token"));
  EXPECT_EQ(requests[0].parameters.at("outSR"), "4326");
  // The call passed "World" as its third argument, and this must not turn into a sourceCountry
  // parameter.
  EXPECT_FALSE(requests[0].parameters.contains("sourceCountry"));
  EXPECT_EQ(requests[1].parameters.at("token"), "later-token");
  for (const auto& request : stranger.Requests(kServicePath)) {
    EXPECT_EQ(request.authorization, "");
    EXPECT_FALSE(request.parameters.contains("token"));
  }
  // Without impersonation the caller's token goes with the description and with each batch.
  GeocodeServiceFactory::ClearCache();
  GeocodeServiceProxy plain;
  ASSERT_EQ(GetProxy(stranger.Url(kServicePath), {.impersonatePortalUser = false, .token = "own-token"}, plain), S_OK);
  ASSERT_EQ(plain.GeocodeAddresses(addresses, SpatialReference::Wgs84(), "", response), S_OK);
  // The description is read with a GET, the token among its parameters.
  EXPECT_EQ(stranger.Requests(kServicePath).back().method, "GET");
  EXPECT_EQ(stranger.Requests(kServicePath).back().parameters.at("token"), "own-token");
  EXPECT_EQ(stranger.Requests(std::string(kServicePath) + "/geocodeAddresses").back().parameters.at("token"),
            "own-token");
}

TEST_F(GeocodeServiceProxyTest, DerivesThePrivateUrlOfAServiceReachedThroughThePortal) {
  // S_FALSE is a success code, so a caller who only tests for failure would go on with an empty
  // private URL. The refused cases are a host other than the portal's and a portal URL that has no
  // service path.
  const struct {
    const char *url, *private_url;
    HRESULT hr;
  } cases[] = {
      {"https://portal.test/web/rest/services/World/GeocodeServer",
       "https://inside.test:6443/server/rest/services/World/GeocodeServer", S_OK},
      {"https://other.test/web/rest/services/World/GeocodeServer", "", S_FALSE},
      {"https://portal.test/web", "", S_FALSE},
  };
  SetServerEnvironment(
      ServerEnvironment{.properties = {{"OwningSystemURL", "https://PORTAL.test/portal"},
                                       {"OwningSystemPrivateURL", "https://inside.test:6443/server"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string private_url;
    EXPECT_EQ(DerivePrivateServiceUrl(c.url, private_url), c.hr);
    EXPECT_EQ(private_url, c.private_url);
  }
}

TEST_F(GeocodeServiceProxyTest, KeepsTheTokenOutOfTheLog) {
  const CapturedLog log;
  ScriptedServer dead;
  // One token travels in the URL and the other in the options. Both contain the word "secret", so
  // a single search of the log covers the two.
  const std::string url = dead.Url(kServicePath) + "?token=query-secret";
  dead.Stop();
  const FakeClock clock;
  GeocodeServiceProxy proxy;
  EXPECT_TRUE(FAILED(GetProxy(url, {.impersonatePortalUser = false, .token = "option-secret"}, proxy)));
  EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace zandrel
