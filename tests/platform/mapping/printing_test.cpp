/*
 * Tests printing from a web map's JSON to a finished file, with no network. FakeTransport answers
 * requests from tables, WebMapReader turns the JSON into a WebMap, ViewOf works out the extent and
 * size in pixels, and ExportMap draws the result into one format. The export tests then open the
 * files and look at signatures, sizes and pixels. Further tests cover the page layout, which has a
 * JSON form of its own, the labels of the scale bar, and input that must be refused.
 */
#include <cmath>
#include <map>

#include "platform/framework/files/gzip.h"
#include "platform/mapping/layout/layout_export.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Answers a web map's requests from a table of URLs; any other URL is not found. It records what was asked.
class FakeTransport : public ServiceTransport {
 public:
  HRESULT GetJson(std::string_view url, const ServiceParameters& parameters, JsonObject& reply) override {
    // Recorded before the lookup, so asked also lists requests that fail; a test relies on this to
    // show that some addresses were never asked for.
    asked.emplace_back(url, parameters);
    const auto found = json.find(std::string(url));
    if (found == json.end()) return Fail(E_FILENOTFOUND, "There is no such service.");
    reply = found->second.Clone();
    return S_OK;
  }
  void UseToken(std::string_view service_url, std::string token) override { tokens[std::string(service_url)] = token; }
  HRESULT GetBytes(std::string_view url, const ServiceParameters& parameters, std::string& bytes) override {
    asked.emplace_back(url, parameters);
    const auto found = images.find(std::string(url));
    if (found == images.end()) return Fail(E_FILENOTFOUND, "There is no such image.");
    bytes = found->second;
    return S_OK;
  }
  std::map<std::string, JsonObject> json;
  std::map<std::string, std::string> images;
  std::vector<std::pair<std::string, ServiceParameters>> asked;
  std::map<std::string, std::string> tokens;  // By service URL.
};

constexpr char kWells[] = "http://127.0.0.1:1/tolvar/rest/services/Wells/FeatureServer/0";

// A metre projection (UTM 33N), 1:10,000, 960 by 480 pixels at 96 dpi: the map is 2,540 m by 1,270 m about its centre.
JsonObject WebMapOf(JsonArray layers) {
  JsonObject web_map;
  EXPECT_OK(JsonObject::Parse(R"({
    "mapOptions": {"extent": {"xmin": 499000, "ymin": 4999000, "xmax": 501000, "ymax": 5001000,
                              "spatialReference": {"wkid": 32633}}, "scale": 10000},
    "exportOptions": {"outputSize": [960, 480], "dpi": 96},
    "layoutOptions": {"titleText": "Town", "authorText": "Ann"}})",
                              web_map));
  web_map.Set("operationalLayers", layers);
  return web_map;
}

// A red square marker 1,000 m east of the centre, given in degrees or in the map's metres.
JsonObject InlinePoint(bool in_degrees = false) {
  JsonObject layer;
  EXPECT_OK(JsonObject::Parse(R"({"title": "Notes", "featureCollection": {"layers": [{
    "layerDefinition": {"drawingInfo": {"renderer": {"type": "simple",
        "symbol": {"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 0], "size": 12}}}},
    "featureSet": {"geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 32633},
                   "features": [{"geometry": {"x": 501000, "y": 5000000}, "attributes": {}}]}}]}})",
                              layer));
  if (!in_degrees) return layer;
  // The degrees are put in by editing the written JSON. Each number must stand there exactly as
  // searched for: a miss would give npos and make replace throw std::out_of_range. Both variants
  // name the same place, as the central meridian of zone 33 is 15 degrees and 0.0127 degrees east
  // of it is 1,000 metres at this latitude.
  std::string text = layer.ToString();
  text.replace(text.find("32633"), 5, "4326");
  text.replace(text.find("501000"), 6, "15.012721901637");
  text.replace(text.find("5000000"), 7, "45.1534764748095");
  EXPECT_OK(JsonObject::Parse(text, layer));
  return layer;
}

MapView ViewOf(const JsonObject& web_map) {
  LayoutOptions layout;
  ExportOptions size;
  std::vector<std::string> errors;
  EXPECT_OK(ReadLayoutOptions(web_map, layout, errors));
  EXPECT_OK(ReadExportOptions(web_map, size, errors));
  // Only the centre of the extent is used: (499000 + 501000) / 2 = 500000 and, in the same way,
  // 5000000. Its own size of 2,000 metres gives way to the scale.
  const Point centre{(layout.extent->xmin + layout.extent->xmax) / 2, (layout.extent->ymin + layout.extent->ymax) / 2};
  return {ExtentForScale(centre, layout.scale, size.width, size.height, size.dpi, layout.extent->spatial_reference),
          size.width, size.height, size.dpi};
}

HRESULT ExportMap(ServiceTransport& transport, const WebMap& map, const MapView& view, int format,
                  const FileSystemPath& path) {
  // The order counts: StartExporting needs a valid resolution and size before it hands out the
  // surface to draw on, and FinishExporting comes last. The surface is a bare pointer that is not
  // freed here. A failure on the way returns at once and leaves the export unfinished.
  std::unique_ptr<Exporter> exporter;
  RETURN_IF_FAILED(Exporter::Create(format, exporter));
  exporter->SetFileName(path);
  exporter->SetResolution(view.dpi);
  exporter->SetPixelBounds(view.width, view.height);
  PrintSurface* surface = nullptr;
  RETURN_IF_FAILED(exporter->StartExporting(surface));
  std::vector<std::string> errors;
  RETURN_IF_FAILED(DrawWebMap(transport, map, view, *surface, nullptr, errors));
  return exporter->FinishExporting();
}

TEST(ExtentForScale, SizesTheMapFromItsScaleOnPaper) {
  const MapView view = ViewOf(WebMapOf({}));
  // 960 pixels at 96 dpi are 10 inches, or 0.254 metres of paper, and 10,000 times that is 2,540
  // metres. The 480 pixels of height give half.
  EXPECT_NEAR(view.extent.Width(), 2540, 1e-6);
  EXPECT_NEAR(view.extent.Height(), 1270, 1e-6);
  EXPECT_NEAR(ScaleOf(view), 10000, 1e-6);
  // 1,000 m east of the centre, in pixels right of it.
  EXPECT_EQ(std::lround(1000 / view.extent.Width() * view.width), 378);
  // In degrees the same width is divided by the length of one degree on the equator, 6378137 * pi
  // / 180 or about 111,319.49 metres, which gives about 0.0228.
  const Envelope degrees = ExtentForScale({0, 0}, 10000, 960, 480, 96, SpatialReference::Wgs84());
  EXPECT_NEAR(degrees.Width(), 2540 / (6378137 * 3.14159265358979323846 / 180), 1e-9);
}

TEST(WebMapReader, NamesEachLayerThatCannotBeRead) {
  FakeTransport transport;
  transport.json[kWells] = JsonObject{{"drawingInfo", JsonObject{}}};
  transport.json[std::string(kWells) + "/query"] = JsonObject{{"features", JsonArray{}}};
  // Three of the four layers must fail, each for its own reason: a scheme that is not for the web,
  // an address that the reader does not ask, and a service unknown to the fake. Wells counts as
  // read although it has no features.
  JsonObject bad_scheme{{"title", "Local"}, {"url", "file:///etc/passwd"}};
  JsonObject metadata{{"title", "Metadata"}, {"url", "http://169.254.169.254/latest/MapServer"}};
  JsonObject missing{{"title", "Gone"}, {"url", "http://127.0.0.1:1/tolvar/rest/services/Gone/MapServer"}};
  JsonObject wells{{"title", "Wells"}, {"url", kWells}};
  WebMapReader reader(transport);
  WebMap map;
  EXPECT_EQ(reader.Load(WebMapOf({bad_scheme, metadata, missing, wells}), map), E_FAIL);
  EXPECT_EQ(reader.ErrorCount(), 3U);
  const std::string errors = reader.ErrorText("\n");
  for (const char* name : {"'Local'", "'Metadata'", "'Gone'"}) EXPECT_THAT(errors, HasSubstr(name));
  EXPECT_THAT(errors, Not(HasSubstr("'Wells'")));
  // Neither the file nor the metadata address was asked for.
  for (const auto& [url, parameters] : transport.asked) {
    EXPECT_THAT(url, Not(AnyOf(HasSubstr("file:"), HasSubstr("169.254"))));
  }
}

TEST(WebMapReader, ReadsAFeatureLayersRowsPageByPage) {
  FakeTransport transport;
  transport.json[kWells] = JsonObject{};
  JsonObject page;
  ASSERT_OK(JsonObject::Parse(R"({"spatialReference": {"wkid": 32633}, "exceededTransferLimit": true,
      "features": [{"attributes": {"kind": "deep"}, "geometry": {"x": 500000, "y": 5000000}}]})",
                              page));
  // The fake answers every page alike; the reader stops at the page that says nothing more is left.
  transport.json[std::string(kWells) + "/query"] = page;
  WebMapReader reader(transport);
  WebMap map;
  // The token of the layer's URL goes to the transport for its service, and the URL keeps it no longer.
  ASSERT_OK(reader.Load(
      WebMapOf({JsonObject{{"title", "Wells"}, {"url", std::string(kWells) + "/?token=a%2Bb&f=json"}}}), map));
  // The slash before the query goes too, and the token is unescaped, "%2B" to "+", before the
  // transport gets it.
  EXPECT_EQ(map.layers[0].url, kWells);
  EXPECT_THAT(transport.tokens, ElementsAre(std::pair<const std::string, std::string>(kWells, "a+b")));
  // The flag is taken away before ReadRows, as the fake would otherwise announce a further page
  // with each answer. One page with one row is then the whole result.
  transport.json[std::string(kWells) + "/query"].Remove("exceededTransferLimit");
  ASSERT_OK(WebMapReader::ReadRows(transport, map.layers[0]));
  ASSERT_EQ(map.layers[0].features.size(), 1U);
  EXPECT_EQ(transport.asked.back().second[0], (std::pair<std::string, std::string>{"where", "1=1"}));
}

// Each format writes its file; the marker's pixel has the symbol's colour in every PNG and JPEG.
TEST(Exporter, WritesEachFormat) {
  FakeTransport transport;
  WebMap map;
  WebMapReader reader(transport);
  // In degrees, so that the marker's place is also a test of its projection to the map.
  const JsonObject web_map = WebMapOf({InlinePoint(/*in_degrees=*/true)});
  ASSERT_OK(reader.Load(web_map, map));
  const MapView view = ViewOf(web_map);
  constexpr int kNoPngType = -1;
  const struct {
    int code;
    const char* file;
    std::string_view magic;
    int png_colour_type;  // 6 RGBA, 3 a palette.
  } cases[] = {
      {8, "map.pdf", "%PDF", kNoPngType},
      {11, "map.svg", "<?xml", kNoPngType},
      {12, "map.svgz", "\x1f\x8b", kNoPngType},
      {7, "map.eps", "%!PS-Adobe-3.0 EPSF", kNoPngType},
      {13, "map.png", "\x89PNG", 6},
      {4, "map8.png", "\x89PNG", 3},
      {1, "map.jpg", "\xFF\xD8", kNoPngType},
      {10, "map.gif", "GIF89a\xC0\x03\xE0\x01", kNoPngType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const FileSystemPath path = TestFolder() / c.file;
    ASSERT_OK(ExportMap(transport, map, view, c.code, path));
    std::string bytes;
    ASSERT_OK(path.Read(bytes));
    EXPECT_TRUE(bytes.starts_with(c.magic));
    // In a PNG the colour type is the byte at 25, after 8 bytes of signature, 8 of chunk header, 8
    // of width and height, and 1 of bit depth.
    if (c.png_colour_type != kNoPngType) EXPECT_EQ(bytes[25], c.png_colour_type);
    // Only the PNG files and the JPEG, code 1, go on to be decoded; for the other formats the
    // first bytes are the whole check in this loop.
    if (c.png_colour_type == kNoPngType && c.code != 1) continue;
    TileImage image;
    ASSERT_OK(DecodeTile(bytes, image));
    ASSERT_EQ(image.width, 960);
    ASSERT_EQ(image.height, 480);
    // The marker lies 378 pixels right of the centre.
    const Pixel marker = image.At(480 + 378, 240);
    // Some room for the losses of JPEG and for a palette that lacks the exact red.
    EXPECT_NEAR(RedOf(marker), 255, 8);
    EXPECT_NEAR(GreenOf(marker), 0, 8);
    EXPECT_NEAR(BlueOf(marker), 0, 8);
  }
  std::string svg;
  ASSERT_OK((TestFolder() / "map.svg").Read(svg));
  EXPECT_THAT(svg, HasSubstr("<path"));
  std::string unzipped;
  ASSERT_OK(ReadGzipFile(TestFolder() / "map.svgz", unzipped));
  // The zipped form must hold the very same text, so writing an SVG has to give the same output
  // each time.
  EXPECT_EQ(unzipped, svg);
}

TEST(Exporter, RefusesNoResolutionNoSizeAndUnknownCodes) {
  std::unique_ptr<Exporter> exporter;
  EXPECT_EQ(Exporter::Create(2, exporter), E_INVALIDARG);
  ASSERT_OK(Exporter::Create(13, exporter));
  exporter->SetFileName(TestFolder() / "x.png");
  PrintSurface* surface = nullptr;
  const struct {
    double dpi;
    int width, height;
  } cases[] = {{0, 10, 10}, {-5, 10, 10}, {96, 0, 10}, {96, 10, -1}};
  // One exporter serves all cases, with both settings replaced each time. In each case a single
  // value is bad, so no other check can hide it.
  for (const auto& c : cases) {
    exporter->SetResolution(c.dpi);
    exporter->SetPixelBounds(c.width, c.height);
    EXPECT_EQ(exporter->StartExporting(surface), E_INVALIDARG);
  }
  EXPECT_FALSE((TestFolder() / "x.png").Exists());
}

// An A4 page in millimetres, printed as a PDF of 841.89 by 595.28 points, with its texts as text.
TEST(ExportLayout, PrintsThePageWithItsTexts) {
  PageLayout layout;
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(R"({"page": {"width": 297, "height": 210, "units": "MILLIMETERS"},
      "mapFrame": {"x": 10, "y": 25, "width": 200, "height": 175},
      "elements": [{"type": "title", "x": 10, "y": 5, "width": 277, "height": 15, "fontSize": 20},
                   {"type": "text", "name": "authorText", "x": 220, "y": 30, "width": 67, "height": 10},
                   {"type": "legend", "x": 220, "y": 45, "width": 67, "height": 80},
                   {"type": "scaleBar", "x": 220, "y": 130, "width": 67, "height": 15},
                   {"type": "northArrow", "x": 240, "y": 150, "width": 20, "height": 30}]})",
                              json));
  ASSERT_OK(FromJson(json, layout));
  PageLayout again;
  ASSERT_OK(FromJson(ToJson(layout), again));
  EXPECT_EQ(again, layout);

  FakeTransport transport;
  PrintDocument document{.layout = layout};
  WebMapReader reader(transport);
  const JsonObject web_map = WebMapOf({InlinePoint()});
  ASSERT_OK(reader.Load(web_map, document.map));
  LayoutOptions options;
  std::vector<std::string> errors;
  ASSERT_OK(ReadLayoutOptions(web_map, options, errors));
  std::unique_ptr<Exporter> exporter;
  ASSERT_OK(Exporter::Create(8, exporter));
  exporter->SetFileName(TestFolder() / "page.pdf");
  // Unlike ExportMap, the test gives the exporter only a file name. An exporter does not start
  // without a resolution and a size, so ExportLayout has to set them itself.
  ASSERT_OK(ExportLayout(transport, document, options, 300, *exporter, nullptr, errors));
  std::string pdf;
  ASSERT_OK((TestFolder() / "page.pdf").Read(pdf));
  // A point is 1/72 inch: 297 / 25.4 * 72 = 841.889764 and 210 / 25.4 * 72 = 595.275591.
  EXPECT_THAT(pdf, HasSubstr("/MediaBox [ 0 0 841.889764 595.275591 ]"));
}

TEST(ScaleBarLength, IsPlainAndInKilometresFromAThousandMetres) {
  // From 1,000 metres on the number is divided by 1,000, so 1e6 becomes "1000 km". Feet, miles and
  // kilometres keep their unit whatever the length. An empty unit is taken for metres, case does
  // not matter, and small or large numbers are written out without an exponent, as in 0.00001.
  const struct {
    double length;
    const char* unit;
    const char* label;
  } cases[] = {
      {1e6, "METERS", "1000 km"},        {1000, "meters", "1 km"},
      {500, "METERS", "500 m"},          {2e7, "", "20000 km"},
      {0.0005, "METERS", "0.0005 m"},    {0.2, "METERS", "0.2 m"},
      {5e6, "KILOMETERS", "5000000 km"}, {2e6, "FEET", "2000000 ft"},
      {5000, "FEET", "5000 ft"},         {1e-5, "MILES", "0.00001 mi"},
      {2.5, "MILES", "2.5 mi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ScaleBarLength(c.length, c.unit), c.label);
  }
}

TEST(PageLayout, RefusesWhatCannotBePrinted) {
  // Each text is valid JSON with one fault: a page without width, a map frame that ends at 5 + 6 =
  // 11 on a page 10 wide, an unknown unit, and an unknown type of element.
  const char* cases[] = {
      R"({"page": {"width": 0, "height": 10}, "mapFrame": {"x": 0, "y": 0, "width": 1, "height": 1}})",
      R"({"page": {"width": 10, "height": 10}, "mapFrame": {"x": 5, "y": 5, "width": 6, "height": 1}})",
      R"({"page": {"width": 10, "height": 10, "units": "FURLONGS"}, "mapFrame": {"x": 0, "y": 0, "width": 1, "height": 1}})",
      R"({"page": {"width": 10, "height": 10}, "mapFrame": {"x": 0, "y": 0, "width": 1, "height": 1},
          "elements": [{"type": "compass", "x": 0, "y": 0, "width": 1, "height": 1}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(text, json));
    PageLayout layout;
    EXPECT_EQ(FromJson(json, layout), E_INVALIDARG);
  }
}

}  // namespace
}  // namespace zandrel
