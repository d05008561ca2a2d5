#include <map>

#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr std::string_view kGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="59.9" lon="10.7"><name>Camp</name></wpt>
  <wpt lat="59.8" lon="10.6"><name>Spring</name></wpt>
  <trk><name>O'Brien</name><trkseg>
    <trkpt lat="59.0" lon="10.0"/><trkpt lat="59.1" lon="10.1"/><trkpt lat="59.2" lon="10.3"/>
  </trkseg></trk>
  <trk><name>Ridge</name><trkseg><trkpt lat="60.0" lon="11.0"/><trkpt lat="60.1" lon="11.2"/></trkseg></trk>
</gpx>
)";

TEST(GpxHandler, GivesALineAndPointsForEachTrackAndTheWaypoints) {
  const TestServer server;
  MultipartForm form;
  form.AddValuePart("title", "Walk");
  form.AddValuePart("type", "GPS Exchange Format");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", WriteTestFile("walk.gpx", kGpx));
  JsonObject added;
  ASSERT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, added));

  const JsonObject collection = server.Post(server.SharingUrl() + "/content/features/generate",
                                            {{"itemid", added["id"].Text()},
                                             {"filetype", "GPX"},
                                             {"publishParameters", R"({"targetSR": {"wkid": 102100}})"}});
  std::map<std::string, size_t> features;
  for (const JsonValue& layer : collection["featureCollection"]["layers"].Elements()) {
    features[layer["layerDefinition"]["name"].Text()] = layer["featureSet"]["features"].Elements().Size();
    EXPECT_EQ(layer["featureSet"]["spatialReference"]["wkid"].AsInt(), 102100);
  }
  const std::map<std::string, size_t> expected{
      {"O_Brien_Track", 1}, {"O_Brien_Trackpoints", 3}, {"Ridge_Track", 1}, {"Ridge_Trackpoints", 2}, {"Waypoints", 2}};
  EXPECT_EQ(features, expected) << collection.ToString().substr(0, 3000);
}

}  // namespace
}  // namespace zandrel
