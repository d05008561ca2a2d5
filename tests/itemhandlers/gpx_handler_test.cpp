/*
 * Uploads GPX text to a test server as an item, has the server generate a feature collection from
 * it, and compares the layers that come back with the expected ones. GenerateLayers does the whole
 * round trip and reduces the answer to a map from layer name to feature count. The tests compare
 * whole maps, so a missing layer, an extra one or a wrong count fails them.
 */
#include <map>

#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The counts differ so that a mix-up shows: two waypoints, three points in the first track and two
// in the second. The apostrophe in O'Brien is there because a layer name can't keep it.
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

// The number of features of each layer that generate gives for the file.
std::map<std::string, size_t> GenerateLayers(const TestServer& server, std::string_view gpx) {
  MultipartForm form;
  form.AddValuePart("title", "Walk");
  form.AddValuePart("type", "GPS Exchange Format");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", WriteTestFile("walk.gpx", gpx));
  JsonObject added;
  // An ASSERT macro returns without a value, which a function with a result can't do, so a failed
  // upload is recorded here and the run goes on.
  EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, added));

  const JsonObject collection = server.Post(server.SharingUrl() + "/content/features/generate",
                                            {{"itemid", added["id"].Text()},
                                             {"filetype", "GPX"},
                                             {"publishParameters", R"({"targetSR": {"wkid": 102100}})"}});
  std::map<std::string, size_t> features;
  for (const JsonValue& layer : collection["featureCollection"]["layers"].Elements()) {
    // Layers are keyed by name, so two layers of one name would leave a single entry and the
    // comparison in the test would fail.
    features[layer["layerDefinition"]["name"].Text()] = layer["featureSet"]["features"].Elements().Size();
    // The 102100 asked for in targetSR must come back on every layer, although the file gives its
    // points as lat and lon.
    EXPECT_EQ(layer["featureSet"]["spatialReference"]["wkid"].AsInt(), 102100);
  }
  return features;
}

TEST(GpxHandler, GivesALineAndPointsForEachTrackAndTheWaypoints) {
  // This test reads the server's log at its end, so it starts the server with its own log level.
  const TestServer server({}, {"ZANDREL_LOG_LEVEL=100"});
  const std::map<std::string, size_t> expected{
      {"O_Brien_Track", 1}, {"O_Brien_Trackpoints", 3}, {"Ridge_Track", 1}, {"Ridge_Trackpoints", 2}, {"Waypoints", 2}};
  EXPECT_EQ(GenerateLayers(server, kGpx), expected);
  EXPECT_THAT(server.Log(), ::testing::HasSubstr("[GpxHandler::GpxToFeatures] Calling GpxToFeatures tool"));
}

// Tracks of one name are one track; names that become the same table name are told apart by a number.
TEST(GpxHandler, KeepsTracksWhoseNamesBecomeTheSameTableName) {
  const TestServer server;
  constexpr std::string_view kTracks = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <trk><name>Ridge</name><trkseg><trkpt lat="60.0" lon="11.0"/><trkpt lat="60.1" lon="11.2"/></trkseg></trk>
  <trk><name>Ridge</name><trkseg><trkpt lat="60.2" lon="11.0"/><trkpt lat="60.3" lon="11.2"/></trkseg></trk>
  <trk><name>A-B</name><trkseg><trkpt lat="61.0" lon="11.0"/><trkpt lat="61.1" lon="11.2"/></trkseg></trk>
  <trk><name>A_B</name><trkseg>
    <trkpt lat="62.0" lon="11.0"/><trkpt lat="62.1" lon="11.2"/><trkpt lat="62.2" lon="11.3"/>
  </trkseg></trk>
</gpx>
)";
  // The two Ridge tracks join into one line feature with 2 + 2 = 4 points. A-B and A_B both become
  // A_B; the point counts tell them apart: the first in the file, with 2 points, keeps the plain
  // name, and the second, with 3, gets the 1 at the very end, after _Track or _Trackpoints.
  const std::map<std::string, size_t> expected{{"A_B_Track", 1},   {"A_B_Trackpoints", 2},
                                               {"A_B_Track1", 1},  {"A_B_Trackpoints1", 3},
                                               {"Ridge_Track", 1}, {"Ridge_Trackpoints", 4}};
  EXPECT_EQ(GenerateLayers(server, kTracks), expected);
}

}  // namespace
}  // namespace zandrel
