#include "platform/geoprocessing/gp_value.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using enum GPDataType;

TEST(GPValue, ReadsTextAndTravelsAsJsonUnchanged) {
  const struct {
    GPDataType type;
    std::string text;
    GPData data;
  } cases[] = {
      {kLong, "-3", -3},
      {kDouble, "0.1", 0.1},
      {kBoolean, "TRUE", true},
      {kPoint, "1.5  -2", Point{1.5, -2}},
      {kExtent, "0 1 2 3 3857", Envelope{0, 1, 2, 3, SpatialReference::WebMercator()}},
      {kDoubleList, "1000; 0.25", std::vector{1000.0, 0.25}},
      {kStringList, "Main roads;Rivers", std::vector<std::string>{"Main roads", "Rivers"}},
      {kService, "srv/connection.json/City/Roads.MapServer",
       ServerObjectValue{"srv/connection.json", "City/Roads", "MapServer"}},
      {kService, "http://h/a.json/Roads.MapServer", std::string("http://h/a.json/Roads.MapServer")},
      {kService, "http://h.example/x/services/City/Roads.MapServer",
       ServerObjectValue{"http://h.example/x/services", "City/Roads", "MapServer"}},
      {kService, "http://h.example/x/rest/services/City/Roads/MapServer",
       std::string("http://h.example/x/rest/services/City/Roads/MapServer")},
      {kService, "http://h.example/x/services/City/Roads/MapServer",
       std::string("http://h.example/x/services/City/Roads/MapServer")},
      {kFeatureSet, R"({"features":[{"geometry":{"x":1,"y":2}}],"spatialReference":{"wkid":4326}})",
       FeatureSet::Of(Geometry::FromPoint({1, 2}, SpatialReference::Wgs84()))},
      {kLong, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    GPData read;
    ASSERT_OK(ConvertData(c.text, c.type, read));
    EXPECT_TRUE(read == c.data) << ToText(read);
    GPData travelled;
    ASSERT_OK(DataFromJson(DataToJson(read), c.type, travelled));
    EXPECT_TRUE(travelled == c.data) << ToText(travelled);
  }
}

TEST(GPValue, RefusesWhatItsTypeCannotHold) {
  const std::pair<GPDataType, std::string> cases[] = {{kLong, "1.5"},
                                                      {kLong, "3000000000"},
                                                      {kBoolean, "1"},
                                                      {kPoint, "1"},
                                                      {kExtent, "5 0 1 1"},
                                                      {kExtent, "0 0 1 1 7"},
                                                      {kDoubleList, "1;x"},
                                                      {kFeatureSet, "{}"},
                                                      {kFeatureSet, "no/such/area.geojson"},
                                                      {kFeatureSet, R"({"features":[]})"}};
  for (const auto& [type, text] : cases) {
    EXPECT_EQ(NewGPValue(type)->SetData(text), E_INVALIDARG) << text;
  }
}

}  // namespace
}  // namespace zandrel
