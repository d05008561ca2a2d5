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

// What the handler's table of known names says of latitude and longitude columns.
int KnownCode(std::string_view name) {
  if (name == "latitude" || name == "lat") return kLatitudeColumnCode;
  if (name == "longitude" || name == "lon") return kLongitudeColumnCode;
  return 0;
}

constexpr FieldType kText = FieldType::kString;
constexpr FieldType kDouble = FieldType::kDouble;

TEST(AddressAnalysis, FindsCoordinatesByKnownNamesOrGridReferenceColumns) {
  const JsonObject parameters{{"geocodeServiceUrl", "http://127.0.0.1:9/unused/GeocodeServer"}};
  const struct {
    const char* name;
    Fields fields;
    const char *latitude, *longitude, *grid, *grid_type;
  } cases[] = {
      {"known names", Columns({{"Name", kText}, {"Latitude", kDouble}, {"LONGITUDE", kDouble}}), "Latitude",
       "LONGITUDE", "", ""},
      {"grid columns", Columns({{"GRID", kText}, {"Grid_X", kDouble}, {"grid_y", kDouble}}), "grid_y", "Grid_X", "GRID",
       "MGRS"},
      {"USNG columns", Columns({{"USNG", kText}, {"USNG_X", kDouble}, {"USNG_Y", kDouble}}), "USNG_Y", "USNG_X", "USNG",
       "USNG"},
      // The type is told by the name in capitals only.
      {"lower-case usng", Columns({{"usng", kText}, {"usng_x", kDouble}, {"usng_y", kDouble}}), "usng_y", "usng_x",
       "usng", "MGRS"},
  };
  const LocationAnalysisContext context{.columnCode = KnownCode};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerInfo layer;
    LocationInfo location;
    ASSERT_EQ(AnalyzeLocation(context, &parameters, std::nullopt, c.fields, true, false, layer, location), S_OK);
    EXPECT_EQ(layer.type, "Feature Layer");
    EXPECT_EQ(location.locationType, "coordinates");
    EXPECT_EQ(location.latitudeFieldName, c.latitude);
    EXPECT_EQ(location.longitudeFieldName, c.longitude);
    EXPECT_EQ(location.coordinateFieldName, c.grid);
    EXPECT_EQ(location.coordinateFieldType, c.grid_type);
  }
}

TEST(AddressAnalysis, WithoutCoordinatesOrAGeocoderLeavesTheCoordinatesToTheUser) {
  const struct {
    const char* name;
    Fields fields;
  } cases[] = {
      {"grid columns of text", Columns({{"Grid", kText}, {"Grid_X", kText}, {"Grid_Y", kText}})},
      {"grid columns of two lengths", Columns({{"Grid", kText}, {"Grid_X", kDouble}, {"Grd_Y", kDouble}})},
      {"grid columns without the grid", Columns({{"Grid_X", kDouble}, {"Grid_Y", kDouble}})},
      {"a latitude alone", Columns({{"lat", kDouble}, {"Address", kText}})},
  };
  const LocationAnalysisContext context{.columnCode = KnownCode};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedLog log;
    LayerInfo layer;
    LocationInfo location;
    const JsonObject parameters;
    ASSERT_EQ(AnalyzeLocation(context, &parameters, std::nullopt, c.fields, true, false, layer, location), S_OK);
    EXPECT_EQ(layer.type, "Feature Layer");
    EXPECT_EQ(location.locationType, "coordinates");
    EXPECT_EQ(location.latitudeFieldName, "");
    EXPECT_NE(log.Text().find("Empty geocode service passed in"), std::string::npos);
  }
}

TEST(AddressAnalysis, MatchesAddressColumnsWhenAddressesAreAskedFor) {
  GeocodeServiceFactory::ClearCache();
  ScriptedServer service;
  service.On("/server/rest/services/Town/GeocodeServer", R"({"currentVersion": 10.8, "addressFields": [
    {"name": "Address", "alias": "Address", "required": false, "recognizedNames": {"en": ["Address", "Street"]}},
    {"name": "City", "alias": "City", "required": false, "recognizedNames": {"en": ["City"]}}]})");
  const JsonObject parameters{{"geocodeServiceUrl", service.Url("/server/rest/services/Town/GeocodeServer")},
                              {"sourceLocale", "en-GB"}};
  const ServerMsgMgr messages;
  const LocationAnalysisContext context{.messages = &messages, .columnCode = KnownCode};
  LayerInfo layer;
  LocationInfo location;
  ASSERT_EQ(AnalyzeLocation(context, &parameters, std::nullopt,
                            Columns({{"Latitude", kDouble}, {"Longitude", kDouble}, {"Street", kText}}), true, true,
                            layer, location),
            S_OK);
  EXPECT_EQ(layer.type, "Table");
  EXPECT_EQ(location.locationType, "address");
  EXPECT_EQ(location.geocodeServiceUrl, parameters["geocodeServiceUrl"].Text());
  EXPECT_EQ(location.addressFields->ToString(), R"({"Address":"Street"})");
  EXPECT_EQ(location.sourceCountry, "world");

  // A geocoder that does not answer is reported, with the settings already on the address road.
  service.Stop();
  GeocodeServiceFactory::ClearCache();
  const FakeClock clock;
  LayerInfo unreached;
  LocationInfo unreached_location;
  EXPECT_EQ(AnalyzeLocation(context, &parameters, std::nullopt, Columns({{"Street", kText}}), true, false, unreached,
                            unreached_location),
            E_CANNOTCONNECT);
  EXPECT_EQ(unreached.type, "Table");
  EXPECT_EQ(unreached_location.locationType, "address");
  GeocodeServiceFactory::ClearCache();
}

}  // namespace
}  // namespace zandrel
