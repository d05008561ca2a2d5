#include "platform/tiles/images/tile_codec.h"
#include "server/http_calls.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr Pixel kPark = MakePixel(0x00, 0xC8, 0x00);
constexpr Pixel kTown = MakePixel(0xF0, 0xDC, 0xB4);

TileImage DecodeOrFail(const std::string& bytes) {
  TileImage image;
  EXPECT_OK(DecodeTile(bytes, image));
  return image;
}

class Printing : public ::testing::Test {
 protected:
  // The southern half of the sample map, 200 by 100 pixels: parks to the west, towns to the east, with a red square
  // of the web map's own at (30000, 10000).
  std::string WebMap() const {
    std::string web_map = R"({
      "mapOptions": {"extent": {"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                "spatialReference": {"wkid": 3857}}},
      "exportOptions": {"outputSize": [200, 100], "dpi": 96},
      "layoutOptions": {"titleText": "Town"},
      "operationalLayers": [{"title": "Town", "url": "TOWN"},
        {"title": "Notes", "featureCollection": {"layers": [{
          "layerDefinition": {"drawingInfo": {"renderer": {"type": "simple", "symbol":
              {"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 0], "size": 10}}}},
          "featureSet": {"geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 3857},
            "features": [{"geometry": {"x": 30000, "y": 10000}, "attributes": {}}]}}]}}]})";
    return web_map.replace(web_map.find("TOWN"), 4, town_);
  }

  // Runs the print as `user` through System/Printing, and answers the job's status and its Output_File.
  std::pair<std::string, std::string> Print(const RestConnection& user, const std::string& web_map,
                                            const std::string& format, std::string& job_id) const {
    JsonObject submitted;
    EXPECT_OK(user.Post(printing_ + "/ExportWebMap/submitJob",
                        {{"Web_Map_as_JSON", web_map}, {"Format", format}, {"Layout_Template", "MAP_ONLY"}},
                        submitted));
    job_id = submitted["jobId"].Text();
    std::string status;
    EXPECT_TRUE(Eventually([&] {
      JsonObject reply;
      EXPECT_OK(user.Get(printing_ + "/jobs/" + job_id, reply));
      status = reply["status"].Text();
      return status == "kelmJobSucceeded" || status == "kelmJobFailed";
    }));
    JsonObject results;
    if (status == "kelmJobSucceeded") EXPECT_OK(user.Get(printing_ + "/jobs/" + job_id + "/results", results));
    const JsonArray values = results["results"].Elements();
    return {status, values.IsEmpty() ? "" : values[0]["value"].Text()};
  }

  TestServer server_;
  std::string town_ = server_.CreateMapService("Town");
  std::string printing_ = server_.RestUrl() + "/services/System/Printing/GPServer";
};

TEST_F(Printing, AMapServiceDrawsAnExtentIntoAnImage) {
  std::string bytes;
  ASSERT_OK(server_.Rest().GetBytes(town_ + "/export", bytes,
                                    {{"bbox", "0,0,40000,20000"}, {"size", "200,100"}, {"f", "image"}}));
  const TileImage image = DecodeOrFail(bytes);
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  EXPECT_EQ(image.At(25, 25), kPark);
  EXPECT_EQ(image.At(175, 25), kTown);
  EXPECT_EQ(server_.Rest().GetBytes(town_ + "/export", bytes, {{"bbox", "0,0,1"}}), E_INVALIDARG);
  EXPECT_EQ(server_.Rest().GetBytes(town_ + "/export", bytes, {{"bbox", "0,0,1,1"}, {"size", "0,10"}}), E_INVALIDARG);
}

TEST_F(Printing, AUserPrintsAWebMapAndOnlyThatUserDownloadsIt) {
  const RestConnection ann = server_.WithToken(server_.CreateUser("ann"));
  std::string job_id;
  const auto [status, url] = Print(ann, WebMap(), "PNG32", job_id);
  ASSERT_EQ(status, "kelmJobSucceeded");
  EXPECT_THAT(url, StartsWith(server_.RestUrl() + "/directories/tolvarjobs/printing_gpserver/" + job_id + "/"));
  std::string bytes;
  ASSERT_OK(ann.GetBytes(url, bytes, {}));
  const TileImage image = DecodeOrFail(bytes);
  ASSERT_EQ(image.width, 200);
  EXPECT_EQ(image.At(25, 25), kPark);
  EXPECT_EQ(image.At(175, 25), kTown);
  EXPECT_EQ(image.At(150, 50), MakePixel(255, 0, 0));

  const RestConnection bob = server_.WithToken(server_.CreateUser("bob"));
  EXPECT_EQ(bob.GetBytes(url, bytes, {}), E_ACCESSDENIED);
  JsonObject reply;
  EXPECT_EQ(bob.Get(printing_ + "/jobs/" + job_id, reply), E_FILENOTFOUND);
  // The other system services stay the administrators'.
  EXPECT_EQ(bob.Get(server_.RestUrl() + "/services/System/PublishingTools/GPServer", reply), E_ACCESSDENIED);
}

// A map service draws at most 4,096 pixels a side; a wider print asks for its image in pieces and joins them.
TEST_F(Printing, AMapServiceLayerWiderThanAServiceDrawsComesInPieces) {
  // A strip of the southern half, 30,000 by 800 m through the red square at its eastern end, in two pieces of 3,750
  // pixels: 2,500 pixels to a parcel of 10,000 m.
  std::string web_map = WebMap();
  web_map.replace(web_map.find(R"("ymin": 0)"), 9, R"("ymin": 9600)");
  web_map.replace(web_map.find(R"("xmax": 40000)"), 13, R"("xmax": 30000)");
  web_map.replace(web_map.find(R"("ymax": 20000)"), 13, R"("ymax": 10400)");
  web_map.replace(web_map.find("[200, 100]"), 10, "[7500, 200]");
  const RestConnection ann = server_.WithToken(server_.CreateUser("ann"));
  std::string job_id;
  const auto [status, url] = Print(ann, web_map, "PNG32", job_id);
  ASSERT_EQ(status, "kelmJobSucceeded");
  std::string bytes;
  ASSERT_OK(ann.GetBytes(url, bytes, {}));
  const TileImage image = DecodeOrFail(bytes);
  ASSERT_EQ(image.width, 7500);
  ASSERT_EQ(image.height, 200);
  // Each side of the seam, and beyond the first 4,096 pixels.
  for (const int x : {100, 3749, 3750, 4900, 5100, 7400}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(image.At(x, 50), x < 5000 ? kPark : kTown);
  }
  EXPECT_EQ(image.At(7496, 100), MakePixel(255, 0, 0));
}

TEST_F(Printing, ALayerThatCannotBeReadFailsThePrintAndIsNamed) {
  const RestConnection ann = server_.WithToken(server_.CreateUser("ann"));
  std::string web_map = WebMap();
  web_map.replace(web_map.find(town_), town_.size(), "http://169.254.169.254/latest/MapServer");
  std::string job_id;
  EXPECT_EQ(Print(ann, web_map, "PDF", job_id).first, "kelmJobFailed");
  JsonObject job;
  ASSERT_OK(ann.Get(printing_ + "/jobs/" + job_id, job));
  EXPECT_THAT(job.ToString(), HasSubstr("The layer 'Town' cannot be read."));
  // The file that was not written is named by its URL all the same, which shows nothing of the server's folders.
  JsonObject results;
  ASSERT_OK(ann.Get(printing_ + "/jobs/" + job_id + "/results", results));
  EXPECT_THAT(results["results"].Elements()[0]["value"].Text(),
              StartsWith(server_.RestUrl() + "/directories/tolvarjobs/printing_gpserver/" + job_id + "/"));
}

// A web map that is not JSON is refused for what it is, also when it names a service by its URL; a path to a file
// that the user may not read in it is refused all the same.
TEST_F(Printing, AWebMapThatIsNotJsonSaysSo) {
  const RestConnection ann = server_.WithToken(server_.CreateUser("ann"));
  const std::string broken = WebMap().substr(0, WebMap().size() - 1);
  std::string job_id;
  EXPECT_EQ(Print(ann, broken, "PNG32", job_id).first, "kelmJobFailed");
  JsonObject job;
  ASSERT_OK(ann.Get(printing_ + "/jobs/" + job_id, job));
  EXPECT_THAT(job.ToString(), HasSubstr("The web map is not valid JSON."));

  for (const std::string& hidden :
       {std::string(R"("/etc/passwd")"), std::string("/etc/passwd"), std::string(R"("/etc/passwd")")}) {
    SCOPED_TRACE(hidden);
    std::string naming = broken;
    naming.replace(naming.find("\"" + town_ + "\""), town_.size() + 2, hidden);
    JsonObject reply;
    EXPECT_EQ(
        ann.Post(printing_ + "/ExportWebMap/submitJob", {{"Web_Map_as_JSON", naming}, {"Format", "PNG32"}}, reply),
        E_ACCESSDENIED);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("names a file outside the server's data folders"));
  }
}

// The image service gives its cells, and the feature service's layer its rows, which are drawn here.
TEST_F(Printing, PrintsImageServicesAndFeatureLayers) {
  const std::string photo = server_.CreateImageService("Photo");
  const std::string wells = server_.CreateFeatureService("Wells");
  int wells_layer = -1;
  for (const JsonValue& layer : server_.Get(wells)["layers"].Elements()) {
    if (layer["name"].Text() == "wells") wells_layer = layer["id"].AsInt().value_or(-1);
  }
  ASSERT_GE(wells_layer, 0);
  const std::string web_map = fmt::format(R"({{
      "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                  "spatialReference": {{"wkid": 3857}}}}}},
      "exportOptions": {{"outputSize": [200, 100]}},
      "operationalLayers": [{{"title": "Photo", "url": "{}"}},
        {{"title": "Wells", "url": "{}/{}", "renderer": {{"type": "simple", "symbol":
          {{"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 255], "size": 8}}}}}}]}})",
                                          photo, wells, wells_layer);
  // The print acts as the user who asks for it: Ann may not read the administrator's feature service.
  const RestConnection ann = server_.WithToken(server_.CreateUser("ann"));
  std::string job_id;
  EXPECT_EQ(Print(ann, web_map, "PNG32", job_id).first, "kelmJobFailed");
  JsonObject job;
  ASSERT_OK(ann.Get(printing_ + "/jobs/" + job_id, job));
  EXPECT_THAT(job.ToString(), HasSubstr("The layer 'Wells' cannot be read. User 'ann' has no right"));

  const auto [status, url] = Print(server_.Rest(), web_map, "PNG32", job_id);
  ASSERT_EQ(status, "kelmJobSucceeded");
  std::string bytes;
  ASSERT_OK(server_.Rest().GetBytes(url, bytes, {}));
  const TileImage image = DecodeOrFail(bytes);
  EXPECT_EQ(image.At(60, 50), MakePixel(0, 0, 255));     // The south-western quarter of the raster is blue,
  EXPECT_EQ(image.At(150, 50), MakePixel(255, 255, 0));  // and the south-eastern yellow.
  EXPECT_EQ(image.At(25, 75), MakePixel(255, 0, 255));   // The well at (5000, 5000).
}

// The server's property "maxPrintPixels" bounds the pixels of a print, where 100 million is the default.
TEST(PrintingLimit, IsTheServersMaxPrintPixels) {
  const TestServer server({{"properties", JsonObject{{"maxPrintPixels", "10000"}}}});
  const std::string printing = server.RestUrl() + "/services/System/Printing/GPServer/ExportWebMap/execute";
  const auto print = [&](int width) {
    const std::string web_map = fmt::format(R"({{
        "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                    "spatialReference": {{"wkid": 3857}}}}}},
        "exportOptions": {{"outputSize": [{}, 50]}}, "operationalLayers": []}})",
                                            width);
    JsonObject reply;
    const HRESULT hr = server.Rest().Post(printing, {{"Web_Map_as_JSON", web_map}, {"Format", "PNG8"}}, reply);
    return SUCCEEDED(hr) ? reply.ToString() : GetErrorDescription();
  };
  EXPECT_THAT(print(200), HasSubstr("kelmJobSucceeded"));
  EXPECT_THAT(print(201), HasSubstr("The print would have 10050 pixels, more than the 10000 allowed."));
}

}  // namespace
}  // namespace zandrel
