/*
 * Checks the web map printing tool from its parameters down to the files it writes. For the
 * printing tests, WebMap builds the JSON, RunPrint sets the parameters, runs the tool and gathers
 * the outcome in a Print, and ImageOf decodes the picture found at the path that the tool
 * reported. Expected pixels follow from the scale, the resolution and the map's centre, so a
 * change to the shared map's numbers moves what several tests look for. The last tests print
 * nothing: they check validation, saved credentials and the companion.
 */
#include "analysis/printing/export_web_map.h"

#include "platform/com/stream.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A red square 1,000 m east of the centre of a map of 1:10,000 in a metre projection: 378 pixels right of it.
std::string WebMap(std::string_view size = "[960, 480]", std::string_view dpi = "96", std::string_view extra = "") {
  // Doubled braces are fmt's escape for single ones. The size and dpi go in unquoted, so a test
  // can pass values that the tool must refuse. The extra text lands directly before the "Notes"
  // layer, so a layer passed there must end with its own comma or the JSON breaks.
  return fmt::format(R"({{
    "mapOptions": {{"extent": {{"xmin": 499000, "ymin": 4999000, "xmax": 501000, "ymax": 5001000,
                              "spatialReference": {{"wkid": 32633}}}}, "scale": 10000}},
    "exportOptions": {{"outputSize": {}, "dpi": {}}},
    "layoutOptions": {{"titleText": "Town"}},
    "operationalLayers": [{}{{"title": "Notes", "featureCollection": {{"layers": [{{
      "layerDefinition": {{"drawingInfo": {{"renderer": {{"type": "simple",
          "symbol": {{"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 0], "size": 12}}}}}}}},
      "featureSet": {{"geometryType": "kelmGeometryPoint", "spatialReference": {{"wkid": 32633}},
                     "features": [{{"geometry": {{"x": 501000, "y": 5000000}}, "attributes": {{}}}}]}}}}]}}}}]}})",
                     size, dpi, extra);
}

struct Print {
  HRESULT hr;
  // The path as the tool reports it, with the extension of the format, not the path that the test
  // asked for.
  FileSystemPath output;
  std::string messages;
  // Counted apart from the text, so that a test can tell a refusal reported once from one reported
  // twice.
  int errors = 0;
};

Print RunPrint(const std::string& web_map, std::string_view format, std::string_view layout = "MAP_ONLY",
               const FileSystemPath& output = TestFolder() / "print", const FileSystemPath& templates = {}) {
  ToolRun run(MakeComObject<ExportWebMap>(nullptr));
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a
  // function that returns void.
  EXPECT_OK(run.Set("Web_Map_as_JSON", web_map));
  EXPECT_OK(run.Set("Output_File", output.Text()));
  EXPECT_OK(run.Set("Format", std::string(format)));
  // Left unset when no folder is given, so that the tool falls back on its own templates.
  if (!templates.IsEmpty()) EXPECT_OK(run.Set("Layout_Templates_Folder", templates.Text()));
  EXPECT_OK(run.Set("Layout_Template", std::string(layout)));
  // The initializers in a braced list run from left to right, so the tool has executed before its
  // output is read. The same two calls as arguments in parentheses would have no fixed order.
  Print print{run.Execute(), FileSystemPath(ToText(run.Outputs().at(0))), ""};
  for (const GPMessage& message : run.Messages().All()) {
    print.messages += message.text + "\n";
    print.errors += message.IsError() ? 1 : 0;
  }
  return print;
}

// The picture that a print to an image format wrote.
HRESULT ImageOf(const Print& print, TileImage& image) {
  std::string bytes;
  RETURN_IF_FAILED(print.output.Read(bytes));
  return DecodeTile(bytes, image);
}

TEST(ExportWebMap, PrintsTheMapAloneAtItsSize) {
  const Print print = RunPrint(WebMap(), "PNG32");
  ASSERT_OK(print.hr);
  EXPECT_EQ(print.output, (TestFolder() / "print").WithExtension(".png"));
  TileImage image;
  ASSERT_OK(ImageOf(print, image));
  ASSERT_EQ(image.width, 960);
  ASSERT_EQ(image.height, 480);
  // 1,000 m at 1:10,000 is 0.1 m on the picture, or 3.937 inches, and at 96 dpi that is 377.95
  // pixels, rounded to 378. The map's centre is at (480, 240), so the square's centre falls on
  // column 858.
  EXPECT_EQ(image.At(480 + 378, 240), MakePixel(255, 0, 0));
  // The corner has no layer over it, so it must stay transparent instead of being filled with a
  // background colour.
  EXPECT_EQ(AlphaOf(image.At(10, 10)), 0U);
}

// Without an extent the map shows what its layers cover, at its scale about their centre: two squares 2,000 m apart
// are 756 pixels apart at 1:10,000. Without a spatial reference of its own the map takes that of its first layer.
TEST(ExportWebMap, PrintsAScaleWithoutAnExtentAboutTheLayersCentre) {
  // Each layer states its own projection, which lets the test mix metres and degrees in one map.
  const auto square = [](int wkid, double x, double y) {
    return fmt::format(R"({{"title": "Notes", "featureCollection": {{"layers": [{{
      "layerDefinition": {{"drawingInfo": {{"renderer": {{"type": "simple",
          "symbol": {{"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 0], "size": 12}}}}}}}},
      "featureSet": {{"geometryType": "kelmGeometryPoint", "spatialReference": {{"wkid": {}}},
                     "features": [{{"geometry": {{"x": {}, "y": {}}}, "attributes": {{}}}}]}}}}]}}}})",
                       wkid, x, y);
  };
  // The second square is (499000, 5000000) of the first one's projection.
  const std::string web_map = fmt::format(
      R"({{"mapOptions": {{"scale": 10000}}, "exportOptions": {{"outputSize": [960, 480], "dpi": 96}},
          "operationalLayers": [{}, {}]}})",
      square(32633, 501000, 5000000), square(4326, 14.9872780983629, 45.1534764748095));
  const Print print = RunPrint(web_map, "PNG32");
  ASSERT_OK(print.hr) << print.messages;
  TileImage image;
  ASSERT_OK(ImageOf(print, image));
  EXPECT_EQ(image.At(480 + 378, 240), MakePixel(255, 0, 0));
  // The squares lie at 501000 and 499000, so the centre of what they cover is 500000, at column
  // 480, with one square 378 pixels to each side. The second is given in degrees and lands here
  // only if it is projected into the first layer's metres.
  EXPECT_EQ(image.At(480 - 378, 240), MakePixel(255, 0, 0));
  EXPECT_EQ(AlphaOf(image.At(480, 240)), 0U);
  EXPECT_OK(RunPrint(web_map, "PDF", "A4 Landscape", TestFolder() / "page").hr);
}

TEST(ExportWebMap, PrintsThroughAShippedLayout) {
  // Both choices are in lower case on purpose: they must still match the format and the template
  // "A4 Landscape".
  const Print print = RunPrint(WebMap(), "pdf", "a4 landscape");
  ASSERT_OK(print.hr);
  std::string pdf;
  ASSERT_OK(print.output.Read(pdf));
  // A4 lying on its side in points of 1/72 inch: 297 mm / 25.4 * 72 = 841.889764 and 210 mm / 25.4
  // * 72 = 595.275591. The page's size comes from the template, not from the web map's 960 by 480
  // pixels.
  EXPECT_THAT(pdf, HasSubstr("/MediaBox [ 0 0 841.889764 595.275591 ]"));
  // The reader's copy of the template is gone, and the template is still there.
  std::vector<FileSystemPath> left;
  ASSERT_OK(print.output.Parent().List(left, "*.mxd"));
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE((DefaultTemplatesFolder() / "A4 Landscape.mxd").IsFile());
}

// Nothing is written for input that cannot be printed, and the message says why, once. A template that cannot be read
// is named as the user knows it, not by the copy that the print made of it.
TEST(ExportWebMap, RefusesWhatCannotBePrinted) {
  const FileSystemPath templates = TestFolder() / "templates";
  // The JSON stops inside its array, so the template is found but cannot be parsed. The string is
  // kept in a variable because the table below points into it.
  const std::string broken = WriteTestFile("templates/Broken.mxd", R"({"maps": [)").Text();
  // A good template in the same folder makes the case "dpi 0 on a page" fail for its resolution
  // and not for a missing layout.
  ASSERT_OK((DefaultTemplatesFolder() / "A4 Landscape.mxd").CopyTo(templates / "A4 Landscape.mxd"));
  const struct {
    const char* name;
    std::string web_map;
    const char* layout;
    // Compared exactly only when it is E_INVALIDARG. A row with E_FAIL accepts whatever failure
    // code the tool returns.
    HRESULT hr;
    const char* message;
    int errors;
  } cases[] = {
      // The parser's and the limit's words, beside the coded message.
      {"not JSON", "{not json", "MAP_ONLY", E_INVALIDARG, "not valid JSON", 2},
      {"size 0", WebMap("[0, 0]"), "MAP_ONLY", E_INVALIDARG, "output size", 1},
      {"dpi 0", WebMap("[960, 480]", "0"), "MAP_ONLY", E_INVALIDARG, "must be above 0", 1},
      {"dpi 0 on a page", WebMap("[960, 480]", "0"), "A4 Landscape", E_INVALIDARG, "must be above 0", 1},
      {"too large", WebMap("[20000, 20000]"), "MAP_ONLY", E_INVALIDARG, "output size", 2},
      {"template path", WebMap(), "../../etc/A4 Landscape", E_FAIL, "../../etc/A4 Landscape", 1},
      {"no template", WebMap(), "A3 Landscape", E_FAIL, "A3 Landscape", 1},
      {"broken template", WebMap(), "Broken", E_FAIL, broken.c_str(), 1},
      {"file layer", WebMap("[960, 480]", "96", R"({"title": "Secrets", "url": "file:///etc/MapServer"},)"), "MAP_ONLY",
       E_FAIL, "'Secrets'", 1},
      {"metadata address",
       WebMap("[960, 480]", "96", R"({"title": "Cloud", "url": "http://169.254.169.254/x/MapServer"},)"), "MAP_ONLY",
       E_FAIL, "'Cloud'", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has an output of its own, so a file left by one case cannot be mistaken for that
    // of another.
    const FileSystemPath output = TestFolder() / c.name;
    const Print print = RunPrint(c.web_map, "PNG8", c.layout, output, templates);
    EXPECT_TRUE(FAILED(print.hr));
    if (c.hr == E_INVALIDARG) EXPECT_EQ(print.hr, E_INVALIDARG);
    EXPECT_THAT(print.messages, HasSubstr(c.message));
    EXPECT_THAT(print.messages, Not(HasSubstr("Broken-"))) << "the copy of the template";
    EXPECT_EQ(print.errors, c.errors) << print.messages;
    EXPECT_FALSE(output.WithExtension(".png").Exists());
  }
}

// A host that runs the tool without validating its choices still cannot reach a map document beside the templates.
TEST(ExportWebMap, RefusesATemplateNameWithAPathInItWithoutValidation) {
  const FileSystemPath templates = TestFolder() / "templates";
  ASSERT_OK(templates.CreateDirectories());
  // A real template one level above the templates folder. If the name were followed there it would
  // load, so the refusal cannot come from a file that is missing.
  ASSERT_OK((DefaultTemplatesFolder() / "A4 Landscape.mxd").CopyTo(TestFolder() / "Secret.mxd"));
  // The names climb directly, with a backslash, and after first going down into a folder. The last
  // has no separator at all, and is refused for its leading dots.
  for (const char* name : {"../Secret", "..\\Secret", "sub/../../Secret", "..Secret"}) {
    SCOPED_TRACE(name);
    const auto tool = MakeComObject<ExportWebMap>(nullptr);
    ToolRun run(tool);
    const FileSystemPath output = TestFolder() / "secret";
    ASSERT_OK(run.Set("Web_Map_as_JSON", WebMap()));
    ASSERT_OK(run.Set("Output_File", output.Text()));
    ASSERT_OK(run.Set("Format", std::string("PDF")));
    ASSERT_OK(run.Set("Layout_Templates_Folder", templates.Text()));
    ASSERT_OK(run.Set("Layout_Template", std::string(name)));
    // The tool is called directly, with the ToolRun serving only to hold the values, environment
    // and messages. That leaves the tool's own check of the name as the one that must answer.
    EXPECT_EQ(tool->Execute(run.Values(), nullptr, run.Environment(), run.Messages()), E_INVALIDARG);
    EXPECT_FALSE(output.WithExtension(".pdf").Exists());
  }
}

// A private layer whose URL carries its token is read with it, as the user who made the web map: the token goes in the
// requests' authorization, and into no URL and no message.
TEST(ExportWebMap, ReadsALayerWithTheTokenOfItsUrl) {
  ScriptedServer server;
  // Wraps a body in a handler that gives it only to a request with the expected authorization. Any
  // other request gets a 403, so the square below can be drawn only if the token was sent.
  const auto authorized = [](std::string body) {
    return [body = std::move(body)](const ScriptedServer::Request& request) {
      if (request.authorization != "Bearer s3cret/+") return ScriptedServer::Answer{R"({"error": {"code": 499}})", 403};
      return ScriptedServer::Answer{body};
    };
  };
  // The layer's description supplies the symbol and the query below supplies the point, so the
  // print needs an answer from both addresses.
  server.On("/rest/services/Private/FeatureServer/0", authorized(R"({"drawingInfo": {"renderer": {"type": "simple",
      "symbol": {"type": "kelmSMS", "style": "kelmSMSSquare", "color": [255, 0, 0], "size": 12}}}})"));
  server.On("/rest/services/Private/FeatureServer/0/query",
            authorized(R"({"spatialReference": {"wkid": 32633}, "features": [
                {"geometry": {"x": 501000, "y": 5000000}, "attributes": {}}]})"));
  const std::string web_map =
      fmt::format(R"({{
    "mapOptions": {{"extent": {{"xmin": 499000, "ymin": 4999000, "xmax": 501000, "ymax": 5001000,
                              "spatialReference": {{"wkid": 32633}}}}, "scale": 10000}},
    "exportOptions": {{"outputSize": [960, 480], "dpi": 96}},
    "operationalLayers": [{{"title": "Private", "url": "{}"}}]}})",
                  server.Url("/rest/services/Private/FeatureServer/0?f=json&token=s3cret%2F%2B"));
  // In the layer's URL the token ends in %2F%2B, while the server expects "/+". It must therefore
  // be decoded before it goes into the header, and the plus sign must not turn into a space.
  const Print print = RunPrint(web_map, "PNG32");
  ASSERT_OK(print.hr) << print.messages;
  TileImage image;
  ASSERT_OK(ImageOf(print, image));
  EXPECT_EQ(image.At(480 + 378, 240), MakePixel(255, 0, 0));
  EXPECT_THAT(print.messages, Not(HasSubstr("s3cret")));
  // A path without requests would pass this loop unnoticed. The red pixel above rules that out,
  // since it takes both answers to draw it.
  for (const char* path : {"/rest/services/Private/FeatureServer/0", "/rest/services/Private/FeatureServer/0/query"}) {
    for (const ScriptedServer::Request& request : server.Requests(path))
      EXPECT_FALSE(request.parameters.contains("token"));
  }
}

TEST(ExportWebMap, AnEmptyWebMapPrintsNothingAndSucceeds) {
  const Print print = RunPrint(" ", "SVGZ");
  ASSERT_OK(print.hr);
  // The output is named even though no file is written, so a caller cannot take the reported path
  // as proof that a file exists.
  EXPECT_EQ(print.output.Extension(), ".svgz");
  EXPECT_FALSE(print.output.Exists());
}

TEST(ExportWebMap, OffersTheShippedTemplatesAndNamesItsOutput) {
  ToolRun run(MakeComObject<ExportWebMap>(nullptr));
  ASSERT_OK(run.Set("Web_Map_as_JSON", WebMap()));
  ASSERT_OK(run.Set("Format", std::string("svgz")));
  const HRESULT validated = run.Validate();
  // Reported before the result is asserted, so that a failed validation shows its reasons. Even a
  // warning fails the test here.
  for (const GPMessage& message : run.Messages().All()) ADD_FAILURE() << message.text;
  ASSERT_OK(validated);
  const GPDomain& domain = run.FindParameter("Layout_Template")->Info().domain;
  std::vector<std::string> choices;
  for (const GPData& choice : domain.choices) choices.push_back(ToText(choice));
  // Sorted so that the test does not depend on the order in which the templates are found.
  std::ranges::sort(choices);
  EXPECT_EQ(choices, (std::vector<std::string>{"A4 Landscape", "A4 Portrait", "Letter Landscape", "Letter Portrait",
                                               "MAP_ONLY"}));
  // No output was set, so the tool must make up a name, with the extension taken from the format.
  EXPECT_THAT(ToText(run.Outputs().at(0)), HasSubstr(".svgz"));
}

TEST(ExportWebMap, SaysWhenAFolderHoldsNoTemplates) {
  const FileSystemPath empty = TestFolder() / "empty";
  ASSERT_OK(empty.CreateDirectories());
  const struct {
    // A folder that exists but is empty gives a warning, and one that does not exist gives an
    // error, both under the same code.
    FileSystemPath folder;
    GPMessageType type;
  } cases[] = {{empty, GPMessageType::kWarning}, {TestFolder() / "gone", GPMessageType::kError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.Text());
    ToolRun run(MakeComObject<ExportWebMap>(nullptr));
    ASSERT_OK(run.Set("Web_Map_as_JSON", WebMap()));
    ASSERT_OK(run.Set("Layout_Templates_Folder", c.folder.Text()));
    // The result is ignored because the two cases differ in severity. Only the messages are
    // judged.
    IgnoreFailure(run.Validate());
    const std::vector<GPMessage> messages = run.Messages().All();
    const auto found = std::ranges::find_if(messages, [](const GPMessage& m) { return m.code == 1544; });
    ASSERT_NE(found, messages.end());
    EXPECT_EQ(found->type, c.type);
    EXPECT_EQ(found->parameter, 3);
    // The missing folder must be reported by the one message above, and not a second time under
    // this code.
    EXPECT_EQ(std::ranges::count_if(messages, [](const GPMessage& m) { return m.code == 732; }), 0);
  }
}

TEST(ExportWebMap, KeepsItsCredentialsEncrypted) {
  const auto tool = MakeComObject<ExportWebMap>(nullptr);
  // S_OK from IsDirty means that there are changes to save, and S_FALSE that there are none. A new
  // tool counts as changed, and a freshly loaded one does not.
  EXPECT_EQ(tool->IsDirty(), S_OK);
  ASSERT_OK(tool->put_Credentials({PropertySet{{"url", "http://h/tolvar"}, {"token", "tok-secret-1"}}}));
  const ComPtr<IStream> stream = CreateMemoryStream();
  ASSERT_OK(tool->Save(*stream));
  std::string bytes;
  ASSERT_OK(ReadWholeStream(*stream, bytes));
  EXPECT_THAT(bytes, Not(HasSubstr("tok-secret-1")));

  const auto loaded = MakeComObject<ExportWebMap>(nullptr);
  // Load reads from the stream's current position, so the stream is rewound first.
  ASSERT_OK(stream->Seek(0));
  ASSERT_OK(loaded->Load(*stream));
  EXPECT_EQ(loaded->IsDirty(), S_FALSE);
  std::vector<PropertySet> credentials;
  ASSERT_OK(loaded->get_Credentials(credentials));
  ASSERT_EQ(credentials.size(), 1U);
  // The token comes back whole, which shows that its absence from the bytes above is due to
  // encryption and not to its being dropped.
  EXPECT_EQ(credentials[0]["token"].Text(), "tok-secret-1");

  const ComPtr<IStream> newer = CreateMemoryStream();
  // The stream holds nothing but a version number, one that Load must refuse.
  ASSERT_OK(AfStreamWrite(*newer, int16_t{2}));
  ASSERT_OK(newer->Seek(0));
  EXPECT_EQ(loaded->Load(*newer), E_FAIL);
  // Starts as true, so that a call which leaves it unwritten fails the check.
  bool supported = true;
  ASSERT_OK(loaded->IsSupportedAtVersion(4, &supported));
  EXPECT_FALSE(supported);
}

// A companion that yields itself, answering `answer` when it is set, and without the answering interface otherwise.
class HostCompanion final : public IGPToolCompanion, public IGPBooleanAnswer {
 public:
  explicit HostCompanion(std::optional<bool> answer) : answer_(answer) {}
  // The two bases can lie at different addresses inside the object, so each pointer is cast to its
  // interface before it is stored as void*. IUnknown always goes through IGPToolCompanion, because
  // COM expects one identity for an object. Without an answer the boolean interface is refused,
  // which is what makes a companion mute.
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (iid == IUnknown::kIid || iid == IGPToolCompanion::kIid) {
      *object = static_cast<IGPToolCompanion*>(this);
    } else if (iid == IGPBooleanAnswer::kIid && answer_) {
      *object = static_cast<IGPBooleanAnswer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++references_; }
  // Never deletes, even at zero, because the companions are local variables of the test.
  uint32_t Release() override { return --references_; }  // The test owns it.
  HRESULT GetAnswerer(ComPtr<IUnknown>& answerer) override {
    answerer = static_cast<IGPToolCompanion*>(this);
    return S_OK;
  }
  // Reads the optional without a check. That holds because QueryInterface hands out this interface
  // only when an answer is set.
  HRESULT Answer(bool* answer) override {
    *answer = *answer_;
    return S_OK;
  }

 private:
  std::optional<bool> answer_;
  uint32_t references_ = 1;
};

TEST(ExportWebMap, AnswersItsCompanionsQueryAndFalseWithoutAnAnswer) {
  const auto tool = MakeComObject<ExportWebMap>(nullptr);
  HostCompanion yes(true);
  HostCompanion mute(std::nullopt);
  const struct {
    IGPToolCompanion* companion;
    bool expected;
  } cases[] = {{nullptr, false}, {&yes, true}, {&mute, false}};
  for (const auto& c : cases) {
    ASSERT_OK(tool->put_Companion(c.companion));
    bool answer = !c.expected;  // What is left unwritten shows.
    ASSERT_OK(tool->QueryCompanion(&answer));
    EXPECT_EQ(answer, c.expected);
  }
  // The companions are declared after the tool and so are destroyed before it. Clearing the
  // companion here keeps the tool from releasing one that no longer exists.
  ASSERT_OK(tool->put_Companion(nullptr));
  EXPECT_EQ(tool->QueryCompanion(nullptr), E_POINTER);
  ComPtr<IGPToolCompanion> made;
  ASSERT_OK(tool->CreateCompanion(made));
  // Creating a companion succeeds but yields none, so a caller must test the pointer and not just
  // the result.
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace zandrel
