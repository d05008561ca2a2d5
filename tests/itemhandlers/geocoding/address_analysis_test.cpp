/*
 * Checks how the analysis of a table chooses between locating its rows by coordinates, which makes
 * a "Feature Layer", and by address, which makes a "Table". The geocoder is a scripted server that
 * answers with a fixed description. Descriptions are cached in `GeocodeServiceFactory` for the
 * whole process, so the test that uses a geocoder clears the cache before, between and after its
 * calls.
 */
#include "itemhandlers/geocoding/address_analysis.h"

#include <gtest/gtest.h>

#include "platform/framework/text/text.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

Fields Columns(std::initializer_list<std::pair<const char*, FieldType>> columns) {
  Fields fields;
  for (const auto& [name, type] : columns) fields.push_back({name, type});
  return fields;
}

constexpr FieldType kText = FieldType::kString;
constexpr FieldType kDouble = FieldType::kDouble;

TEST(AddressAnalysis, WithoutAGeocoderLeavesTheCoordinatesToTheUser) {
  // Two ways to have no geocoder: parameters that name none, and no parameters at all. The result
  // is the same, but only the first is logged, which the last check in the loop compares.
  for (const bool with_parameters : {true, false}) {
    SCOPED_TRACE(with_parameters);
    // A new capture for each round. With a shared one, the message of the first round would still
    // be found in the second, where it must be absent.
    const CapturedLog log;
    const JsonObject parameters{{"sourceCountry", "US"}};
    LayerInfo layer;
    LocationInfo location;
    ASSERT_EQ(AnalyzeAddressLocation({}, with_parameters ? &parameters : nullptr, std::nullopt,
                                     Columns({{"Address", kText}}), true, false, layer, location),
              S_OK);
    EXPECT_EQ(layer.type, "Feature Layer");
    EXPECT_EQ(location.locationType, "coordinates");
    EXPECT_EQ(location.latitudeFieldName, "");
    EXPECT_EQ(log.Text().find("Empty geocode service passed in") != std::string::npos, with_parameters);
  }
}

TEST(AddressAnalysis, MatchesAddressColumnsWhenAddressesAreAskedFor) {
  // Drops whatever an earlier test may have cached, so that the description scripted below is the
  // one in use.
  GeocodeServiceFactory::ClearCache();
  ScriptedServer service;
  service.On("/server/rest/services/Town/GeocodeServer", R"({"currentVersion": 10.8, "addressFields": [
    {"name": "Address", "alias": "Address", "required": false, "recognizedNames": {"en": ["Address", "Street"]}},
    {"name": "City", "alias": "City", "required": false, "recognizedNames": {"en": ["City"]}}]})");
  const JsonObject parameters{{"geocodeServiceUrl", service.Url("/server/rest/services/Town/GeocodeServer")},
                              {"sourceLocale", "en-GB"}};
  const ServerMsgMgr messages;
  const LocationAnalysisContext context{.messages = &messages};
  LayerInfo layer;
  LocationInfo location;
  // The table has latitude and longitude columns too, and still the address wins here. "Street" is
  // a recognised name of the geocoder's Address field; no column fits City, so City is left out of
  // the match.
  ASSERT_EQ(AnalyzeAddressLocation(context, &parameters, std::nullopt,
                                   Columns({{"Latitude", kDouble}, {"Longitude", kDouble}, {"Street", kText}}), true,
                                   true, layer, location),
            S_OK);
  EXPECT_EQ(layer.type, "Table");
  EXPECT_EQ(location.locationType, "address");
  EXPECT_EQ(location.geocodeServiceUrl, parameters["geocodeServiceUrl"].Text());
  EXPECT_EQ(location.addressFields->ToString(), R"({"Address":"Street"})");
  // The description knows only "en", a language without a country, so en-GB ends at the world's
  // locale.
  EXPECT_EQ(location.sourceCountry, "world");

  // A geocoder that does not answer is reported, with the settings already on the address road.
  service.Stop();
  // Stopping the server is not enough: the description fetched above would still be answered from
  // the cache.
  GeocodeServiceFactory::ClearCache();
  const FakeClock clock;
  // New objects, so that "Table" and "address" below must have been written by the failing call
  // and are not left over from the first.
  LayerInfo unreached;
  LocationInfo unreached_location;
  EXPECT_EQ(AnalyzeAddressLocation(context, &parameters, std::nullopt, Columns({{"Street", kText}}), true, false,
                                   unreached, unreached_location),
            E_CANNOTCONNECT);
  EXPECT_EQ(unreached.type, "Table");
  EXPECT_EQ(unreached_location.locationType, "address");
  // Leaves no entry for the stopped server to the tests that run after this one.
  GeocodeServiceFactory::ClearCache();
}

}  // namespace
}  // namespace zandrel
