#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "portal/publishing/dataset_support.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/map_documents.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/service_definition_file.h"
#include "portal/publishing/spatial_details.h"
#include "portal/publishing/tool_runner.h"
#include "support/parsed_json.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel::PortalUtils {
namespace {

using ::testing::HasSubstr;

TEST(ToolRunner, GivesTheOutputsOrTheErrorsOfATool) {
  ASSERT_OK(LoadToolLibrary());
  std::vector<GPData> outputs;
  ASSERT_OK(ExecuteTool("AvailableFonts", {}, &outputs));
  EXPECT_THAT(ToText(outputs.at(0)), HasSubstr("familyName"));

  EXPECT_EQ(ExecuteTool("DownloadPortalItemData", {}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "A value is required for 'sourceUrl'. A value is required for 'fileName'. ");
}

TEST(MapDocuments, ConvertIntoNewFilesOrInPlaceOfTheirNamesakes) {
  const JsonObject service = ParsedJson(R"({
    "adminServiceInfo": {"database": {"connectionAttributes": {"instance": "gvx:local", "databaseName": "/d.gpkg"}}},
    "layers": [{"id": 0, "name": "Wells", "adminLayerInfo": {"tableName": "wells"}}]})");
  const FileSystemPath folder = TestFolder() / "documents";
  ASSERT_OK(folder.CreateDirectory());
  FileSystemPath first;
  FileSystemPath second;
  ASSERT_OK(ConvertMapToMsd(service, {}, folder, first));
  ASSERT_OK(ConvertMapToMsd(service, {.save_layer_ids = true}, folder, second));
  EXPECT_NE(first, second);
  for (const FileSystemPath& made : {first, second}) {
    EXPECT_EQ(made.Parent(), folder);
    EXPECT_EQ(made.Extension(), ".msd");
    MapDocument document;
    EXPECT_OK(MapDocument::Load(made, document));
  }
  FileSystemPath none;
  EXPECT_TRUE(FAILED(ConvertMapToMsd(ParsedJson(R"({"layers": [{"name": "A"}]})"), {}, folder, none)));
  EXPECT_TRUE(none.IsEmpty());

  // From another document format: an earlier result of the same name is replaced, and gone when converting fails.
  const FileSystemPath map = WriteSampleMap(TestFolder() / "map");
  const FileSystemPath source = map.WithExtension(".mxd");
  ASSERT_OK(map.CopyTo(source));
  const FileSystemPath earlier = WriteTestFile("map/sample.msd", "stale");
  FileSystemPath converted;
  ASSERT_OK(ConvertMxdToMsd(source, converted));
  EXPECT_EQ(converted, earlier);
  MapDocument document;
  EXPECT_OK(MapDocument::Load(converted, document));
  const FileSystemPath broken = WriteTestFile("broken.mxd", "{");
  WriteTestFile("broken.msd", "stale");
  EXPECT_TRUE(FAILED(ConvertMxdToMsd(broken, converted)));
  EXPECT_FALSE(broken.WithExtension(".msd").Exists());
}

TEST(MapDocuments, KnowADefinitionOfThisApplicationByItsFirstDocumentsPath) {
  for (const auto& [path, expected] : std::vector<std::pair<std::string, bool>>{{"pdoc\\map.msd", true},
                                                                                {"pdoc/map.msd", true},
                                                                                {"vdoc\\map.msd", false},
                                                                                {"Pdoc\\map.msd", false},
                                                                                {"map.msd", false},
                                                                                {"", false}}) {
    EXPECT_EQ(PathRootStartsWithP(path), expected) << path;
  }
}

TEST(ServiceDefinitionFile, NeedsItsManifestAndConfiguration) {
  WriteTestFile("manifest.xml", "<Manifest/>");
  WriteTestFile("serviceconfiguration.json", R"({"folderName":"City","service":{"serviceName":"Roads"}})");
  ASSERT_EQ(RunProgram({"7z", "a", "-t7z", "good.sd", "manifest.xml", "serviceconfiguration.json"}).exit_status, 0);
  ASSERT_EQ(RunProgram({"7z", "a", "-t7z", "bad.sd", "manifest.xml"}).exit_status, 0);
  const FileSystemPath temp = TestFolder() / "temp";
  ASSERT_OK(temp.CreateDirectory());

  ServiceConfiguration configuration;
  ASSERT_OK(ValidateSDArchive(TestFolder() / "good.sd", temp, configuration));
  EXPECT_EQ(configuration.Name(), "City/Roads");
  EXPECT_EQ(ValidateSDArchive(TestFolder() / "bad.sd", temp, configuration), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "ERROR: invalid manifest - missing serviceconfiguration.json");
  EXPECT_EQ(ValidateSDArchive(TestFolder() / "absent.sd", temp, configuration), E_UNEXPECTED);
  EXPECT_OK(temp.Delete());  // Only an empty folder can be.
}

TEST(SpatialDetails, ACacheOfOneLevelGetsBothScales) {
  const JsonObject root = ParsedJson(
      R"({"tileInfo":{"lods":[{"level":0,"scale":4000.5},7,{"level":1,"scale":2000},{"level":0,"scale":1}]}})");
  std::string first;
  std::string second;
  ASSERT_OK(GetLodScaleFromRootJson(root, 0, 1, second, first));
  EXPECT_EQ(first + " " + second, "4000.5 2000");
  ASSERT_OK(GetLodScaleFromRootJson(root, 0, 0, second, first));
  EXPECT_EQ(first + " " + second, "4000.5 4000.5");
  EXPECT_EQ(GetLodScaleFromRootJson({}, 0, 1, second, first), E_FAIL);
}

TEST(SpatialDetails, APointGetsAnExtent) {
  Envelope extent{10, 20, 10, 20};
  PadExtent(extent);
  EXPECT_NEAR(extent.xmin, 9.89, 1e-12);
  EXPECT_NEAR(extent.ymax, 20.11, 1e-12);
}

TEST(JsonFiles, CopiesOnlyPlainMembersThatAreNotExcluded) {
  JsonObject target = ParsedJson(R"({"b":0,"z":1})");
  CopyPropertiesExcept(ParsedJson(R"({"id":1,"b":"x","nested":{},"none":null})"), target, {"ID"});
  ASSERT_OK(JsonToFile(target, TestFolder() / "a.json"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "a.json"), R"({"z":1,"b":"x"})");
}

TEST(JsonFiles, ObjectsAreEqualWhateverTheOrderOfTheirMembersAndArraysElementByElement) {
  const char* base = R"({"a":1,"list":[{"x":1,"y":[2,{"p":"q","r":null}]},"t"],"o":{"k":true}})";
  const struct {
    const char* other;
    bool equal;
  } cases[] = {
      {R"({"o":{"k":true},"list":[{"y":[2,{"r":null,"p":"q"}],"x":1},"t"],"a":1})", true},
      {R"({"a":1,"list":["t",{"x":1,"y":[2,{"p":"q","r":null}]}],"o":{"k":true}})", false},  // Arrays keep order.
      {R"({"a":1,"list":[{"x":1,"y":[2,{"p":"Q","r":null}]},"t"],"o":{"k":true}})", false},  // Texts keep case.
      {R"({"a":1.0,"list":[{"x":1,"y":[2,{"p":"q","r":null}]},"t"],"o":{"k":true}})", false},
      {R"({"a":1,"list":[{"x":1,"y":[2,{"p":"q"}]},"t"],"o":{"k":true}})", false},
      {R"({"a":1,"list":[{"x":1,"y":[2,{"p":"q","r":null}]},"t"],"o":{"k":true},"b":2})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(JsonObjectsEqual(ParsedJson(base), ParsedJson(c.other)), c.equal);
    EXPECT_EQ(JsonObjectsEqual(ParsedJson(c.other), ParsedJson(base)), c.equal);
  }
  EXPECT_TRUE(JsonObjectsEqual(std::optional<JsonObject>(), std::nullopt));
  EXPECT_FALSE(JsonObjectsEqual(std::optional<JsonObject>(), JsonObject{}));
  EXPECT_FALSE(JsonObjectsEqual(JsonObject{}, std::optional<JsonObject>()));
}

TEST(PublishedServices, FindsItemsAndUrls) {
  const PublishingResults results{ParsedJson(R"({"s":[3,{"type":"MapServer","itemId":"m"},
                                          {"type":"featureserver","itemId":"f","serviceUrl":"u"}]})")["s"]
                                      .Elements()};
  std::string found;
  ASSERT_OK(GetServiceItemId(results, "FeatureServer", found));
  EXPECT_EQ(found, "f");
  ASSERT_OK(FindFeatureServerUrl(results, found));
  EXPECT_EQ(found, "u");
  EXPECT_EQ(GetServiceItemId(results, "SceneServer", found), E_UNEXPECTED);

  ASSERT_OK(MakeAdminServiceUrl("http://h/x/REST/SERVICES/A/B/FeatureServer", found));
  EXPECT_EQ(found, "http://h/x/REST/admin/SERVICES/A/B/FeatureServer");
  EXPECT_EQ(MakeAdminServiceUrl("http://h/x/services/B", found), E_FAIL);
}

TEST(DatasetSupport, ATableWithAttachmentsIsSupportedButTheirTableIsNot) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, TestFolder() / "a.geodatabase", workspace));
  ASSERT_OK(workspace->CreateTable("Permits", {}, table));
  ASSERT_OK(AddAttachments(*table));

  const std::pair<DatasetName, std::string> cases[] = {
      {{"Permits", DatasetType::kTable}, ""},
      {{"Permits__ATTACH", DatasetType::kTable}, "table is attachment table."},
      {{"Permits__ATTACHREL", DatasetType::kRelationshipClass}, "relationship class without a table"},
      {{"Network", DatasetType::kFeatureDataset}, "dataset type not supported by CVFS"},
  };
  for (const auto& [dataset, expected] : cases) {
    bool supported = false;
    std::string reason;
    ASSERT_OK(CheckDatasetSupportedByCvfs(*workspace, dataset, supported, reason));
    EXPECT_EQ(supported, expected.empty());
    EXPECT_EQ(reason, expected);
  }
}

}  // namespace
}  // namespace zandrel::PortalUtils
