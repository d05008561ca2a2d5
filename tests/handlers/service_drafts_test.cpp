/*
 * Checks how service drafts are made from a map document, altered and staged, and how publish
 * parameters are read. A handler with a customizing hook writes a draft into its work folder and
 * hands back the path. Later calls alter the saved draft through that path, and the tests load it
 * anew, so what they compare is what reached the disk. The document comes from a small file
 * geodatabase that a helper builds below the test's own folder. The parsers of publish parameters
 * are static and need neither a handler nor a draft.
 */
#include "handlers/portal_file_handler.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "portal/archive/archive_reader.h"
#include "portal/publishing/tool_runner.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class DraftHandler : public PortalFileHandler {
 public:
  explicit DraftHandler(FileSystemPath folder) : PortalFileHandler(&messages_, folder, {}) {
    EXPECT_OK(folder.CreateDirectories());
  }

  // The hook runs inside CreateServiceDraft. The count tells whether a run got this far, and the
  // property shows that a change made here ends up in the saved draft.
  HRESULT CustomizeServiceDraft(ServiceDraft& draft) override {
    ++customized;
    return draft.SetProperty("IsGeoPackage", DraftPropertyGroup::kManifest, true);
  }
  int customized = 0;

 private:
  ServerMsgMgr messages_;
};

// A file geodatabase with a point class and a table, and a map document of both.
FileSystemPath WriteParcelsDocument(const FileSystemPath& folder) {
  const FileSystemPath gdb = folder / "parcels.gdb";
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(folder.CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, workspace));
  // The same variable takes both tables in turn. After the second call it means "owners", so the
  // rows below go there and "wells" stays empty.
  EXPECT_OK(workspace->CreateTable(
      "wells",
      {{"name", FieldType::kString, 20},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
      table));
  EXPECT_OK(workspace->CreateTable("owners", {{"owner", FieldType::kString, 40}}, table));
  for (const char* owner : {"Ann", "Bo"}) {
    Row row = table->NewRow();
    row[table->FindField("owner")] = owner;
    EXPECT_OK(table->InsertRow(row));
  }
  // The dataset names must match the tables created above. The map sets no spatial reference, and
  // the scene test relies on that for a draft without a tiling scheme.
  const Map map{.name = "Parcels",
                .layers = {Layer{.id = 0, .name = "Wells", .data = {.path = gdb, .dataset = "wells"}}},
                .tables = {Layer{
                    .id = 1, .name = "Owners", .type = LayerType::kTable, .data = {.path = gdb, .dataset = "owners"}}}};
  const FileSystemPath document = folder / "parcels.msd";
  EXPECT_OK(MapDocument{{map}}.Save(document));
  return document;
}

ServiceDraft LoadDraft(const FileSystemPath& path) {
  ServiceDraft draft;
  EXPECT_OK(ServiceDraft::Load(path, draft));
  return draft;
}

TEST(ServiceDrafts, AHostedFeatureServiceDraftFromAFileGeodatabaseStages) {
  const FileSystemPath work = TestFolder() / "work";
  const FileSystemPath document = WriteParcelsDocument(TestFolder() / "data");
  DraftHandler handler(work);
  FileSystemPath path;
  ASSERT_OK(handler.CreateServiceDraft("Parcels", document, DraftData::kCopied, path));
  EXPECT_EQ(path, work / "Parcels.sddraft");
  EXPECT_EQ(handler.customized, 1);
  // The limit, the capabilities and the z default are expected in the feature access extension,
  // and the limit and the z default in the service's own properties as well. The capabilities of
  // the map itself stay "Map".
  ASSERT_OK(handler.SetFeatureServerProperties("2000", "Query,Create", true, 0, path));
  ASSERT_OK(handler.SetServiceProvider(path, "Corvane"));
  // Setting the provider again replaces the first value, so the configuration ends with "Plexa".
  // ApplyServiceProvider writes a property of the manifest instead, which is why "Corvane11" and
  // "Plexa" stand side by side in the checks below.
  ASSERT_OK(handler.SetServiceProvider(path, "Plexa"));
  ASSERT_OK(handler.ApplyServiceProvider(path, "Corvane11"));

  const ServiceDraft draft = LoadDraft(path);
  const ServiceManifest& manifest = draft.Manifest();
  EXPECT_FALSE(manifest.by_reference);
  // The hosting server publishes a map with feature access from a draft aimed at a server, over its data store.
  EXPECT_EQ(manifest.server_type, ServerType::kServer);
  EXPECT_EQ(draft.Property("includeDataInSDFile", DraftPropertyGroup::kManifest), Variant(true));
  EXPECT_EQ(draft.Property("CallingContext", DraftPropertyGroup::kManifest), Variant(1));
  EXPECT_EQ(draft.Property("serverRunTimeVersion", DraftPropertyGroup::kManifest), Variant(310));
  EXPECT_EQ(draft.Property("IsGeoPackage", DraftPropertyGroup::kManifest), Variant(true));
  EXPECT_EQ(draft.TextProperty("ServiceProvider", DraftPropertyGroup::kManifest), "Corvane11");
  EXPECT_EQ(manifest.FirstResource()->map_uri, "Parcels");
  EXPECT_EQ(manifest.FirstResource()->document_path, document.Text());
  const ServiceConfiguration& configuration = *manifest.FirstConfiguration();
  EXPECT_EQ(configuration.Folder(), "Hosted");
  EXPECT_EQ(configuration.Provider(), "Plexa");
  EXPECT_EQ(configuration.WebCapabilities(), "Map");
  EXPECT_EQ(configuration.Property("maxRecordCount"), "2000");
  EXPECT_EQ(configuration.Property("enableZDefaults"), "true");
  EXPECT_EQ(configuration.Property("zDefaultValue"), "0");
  const std::optional<ServiceExtension> feature_access = configuration.FindExtension("FeatureServer");
  ASSERT_TRUE(feature_access);
  EXPECT_TRUE(feature_access->enabled);
  EXPECT_EQ(feature_access->capabilities, "Query,Create");
  EXPECT_EQ(feature_access->properties["maxRecordCount"].Text(), "2000");
  EXPECT_EQ(feature_access->properties["zDefaultValue"].Text(), "0");

  ASSERT_OK(LoadToolLibrary());
  FileSystemPath definition;
  // Staging reads the draft from its path and gives back the path of an archive. The draft was
  // made with kCopied, so the geodatabase itself must be among the items.
  ASSERT_OK(PortalUtils::StageServiceDefinition(path, definition)) << GetErrorDescription();
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(definition));
  const std::vector<std::string> items = reader.ListItems();
  EXPECT_THAT(items, Contains("manifest.json"));
  EXPECT_THAT(items, Contains(HasSubstr("parcels.gdb")));
}

TEST(ServiceDrafts, ADraftThatReferencesItsDataCarriesNoCopyAndSettingsLeaveOtherValuesAlone) {
  const FileSystemPath work = TestFolder() / "work";
  const FileSystemPath document = WriteParcelsDocument(TestFolder() / "data");
  DraftHandler handler(work);
  FileSystemPath path;
  ASSERT_OK(handler.CreateServiceDraft("Parcels", document, DraftData::kReferenced, path));
  // Empty texts and a false flag mean "leave it alone". The 5 is a z default that goes with the
  // flag, so with false it is not written either, and the configuration keeps no properties at
  // all.
  ASSERT_OK(handler.SetFeatureServerProperties("", "", false, 5, path));
  const ServiceDraft draft = LoadDraft(path);
  // With referenced data the property is missing, not set to false, so the check is for null.
  EXPECT_TRUE(draft.Property("includeDataInSDFile", DraftPropertyGroup::kManifest).IsNull());
  EXPECT_EQ(draft.Property("CallingContext", DraftPropertyGroup::kManifest), Variant(1));
  const ServiceConfiguration& configuration = *draft.Manifest().FirstConfiguration();
  EXPECT_TRUE(configuration.Properties().IsEmpty());
  EXPECT_EQ(configuration.WebCapabilities(), "Map");
  EXPECT_TRUE(configuration.FindExtension("FeatureServer")->enabled);
  EXPECT_EQ(configuration.FindExtension("FeatureServer")->capabilities, "");
}

TEST(ServiceDrafts, RefusesNamesAndDraftsThatItCannotUseWithoutWritingAnything) {
  const FileSystemPath work = TestFolder() / "work";
  const FileSystemPath document = WriteParcelsDocument(TestFolder() / "data");
  DraftHandler handler(work);
  FileSystemPath path;
  // An empty name has an error code of its own, E_FAIL, while a name that could lead to another
  // folder gives E_INVALIDARG.
  EXPECT_EQ(handler.CreateServiceDraft("", document, DraftData::kCopied, path), E_FAIL);
  for (const char* name : {"../Parcels", "a/b", "..", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(handler.CreateServiceDraft(name, document, DraftData::kCopied, path), E_INVALIDARG);
    EXPECT_EQ(handler.CreateSceneServiceDraft(name, document, path), E_INVALIDARG);
  }
  // The names are refused before the hook runs. This stands before the call with the missing
  // document, about which the count says nothing.
  EXPECT_EQ(handler.customized, 0);
  // Joined to the work folder, "../Parcels" would have put the draft here, one level up.
  EXPECT_FALSE((TestFolder() / "Parcels.sddraft").Exists());
  EXPECT_TRUE(FAILED(handler.CreateServiceDraft("Parcels", TestFolder() / "none.msd", DraftData::kCopied, path)));
  EXPECT_FALSE((work / "Parcels.sddraft").Exists());

  // A draft without feature access stays as it was.
  ServiceDraft plain = ServiceDraft::Create("Plain", "Hosted", "MapServer", ServerType::kHostingServer);
  const FileSystemPath plain_path = work / "Plain.sddraft";
  ASSERT_OK(plain.Save(plain_path));
  // The text of the file is compared, so a refused call that saved the draft again with some other
  // change would show as well.
  const std::string before = ReadTestFile(plain_path);
  EXPECT_EQ(handler.SetFeatureServerProperties("10", "Query", true, 1, plain_path), E_FAIL);
  EXPECT_EQ(ReadTestFile(plain_path), before);
}

TEST(ServiceDrafts, ASceneDraftNamesItsMapAndItsKind) {
  const FileSystemPath work = TestFolder() / "work";
  const FileSystemPath document = WriteParcelsDocument(TestFolder() / "data");
  DraftHandler handler(work);
  FileSystemPath path;
  ASSERT_OK(handler.CreateSceneServiceDraft("Town", document, path));
  const ServiceDraft draft = LoadDraft(path);
  EXPECT_EQ(draft.Manifest().FirstConfiguration()->Type(), "SceneServer");
  EXPECT_EQ(draft.Manifest().FirstConfiguration()->Folder(), "Hosted");
  ASSERT_TRUE(draft.Manifest().item_info);
  EXPECT_THAT(draft.Manifest().item_info->type_keywords, Contains("Scene"));
  // The resource takes the name of the map, "Parcels", and not that of the service, which is
  // "Town" here.
  EXPECT_EQ(draft.Manifest().FirstResource()->map_uri, "Parcels");
  EXPECT_FALSE(draft.Manifest().tiling_scheme);  // The map names no system: the scene's default serves.

  // A scene drawn in another system than Web Mercator is to be cached in that one.
  for (const int wkid : {102100, 3857, 4326}) {
    SCOPED_TRACE(wkid);
    MapDocument document_in;
    // Each pass starts from the document on disk, so the system and extent set in one pass do not
    // carry over into the next.
    ASSERT_OK(MapDocument::Load(document, document_in));
    ASSERT_OK(SpatialReference::FromWkid(wkid, document_in.maps[0].spatial_reference));
    document_in.maps[0].full_extent = {10, 20, 11, 21, document_in.maps[0].spatial_reference};
    const FileSystemPath in_system = TestFolder() / "data" / ("in" + std::to_string(wkid) + ".msd");
    ASSERT_OK(document_in.Save(in_system));
    // The draft is made again under the same name in each pass, which the handler accepts.
    ASSERT_OK(handler.CreateSceneServiceDraft("Town", in_system, path));
    const ServiceDraft in_draft = LoadDraft(path);
    if (wkid != 4326) {
      EXPECT_FALSE(in_draft.Manifest().tiling_scheme);
      continue;
    }
    ASSERT_TRUE(in_draft.Manifest().tiling_scheme);
    const CacheInfo& scheme = *in_draft.Manifest().tiling_scheme;
    EXPECT_EQ(scheme.tiling.spatial_reference.Wkid(), 4326);
    // The origin is the upper left corner of the whole domain of the system, xmin and ymax,
    // whereas the extent below is that of the map, from 10 to 11 and from 20 to 21.
    EXPECT_EQ(scheme.tiling.origin.x, SpatialReference::Wgs84().Domain().xmin);
    EXPECT_EQ(scheme.tiling.origin.y, SpatialReference::Wgs84().Domain().ymax);
    EXPECT_EQ(scheme.extent.xmin, 10);
    EXPECT_EQ(scheme.extent.ymax, 21);
  }
}

TEST(ServiceDrafts, ReadsTheRecordLimitCapabilitiesAndLayerOfPublishParameters) {
  const auto parse = [](std::string_view text) {
    JsonObject object;
    EXPECT_OK(JsonObject::Parse(text, object));
    return object;
  };
  // The cases fix which value wins. A limit of 0 counts as none and gives an empty text.
  // Capabilities in "layerInfo" or in the first layer go before those at the top, so
  // "Query,Update" beats "Query", but an empty text in the layer falls back to the top and gives
  // "Create".
  const struct {
    const char* parameters;
    const char* limit;
    const char* capabilities;
  } cases[] = {
      {R"({"maxRecordCount": 2000, "capabilities": "Query"})", "2000", "Query"},
      {R"({"maxRecordCount": 0, "layers": [], "capabilities": "Query"})", "", "Query"},
      {R"({"layerInfo": {"capabilities": "Query,Update"}, "capabilities": "Query"})", "", "Query,Update"},
      {R"({"layers": [{"capabilities": ""}], "capabilities": "Create"})", "", "Create"},
      {R"({"layers": [{"capabilities": "Sync"}]})", "", "Sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    // Both outputs start with a value that no case expects, so a parser that leaves one untouched
    // is caught, above all where an empty limit is wanted.
    std::string limit = "x";
    std::string capabilities = "x";
    ASSERT_OK(PortalFileHandler::GetMaxRecordCountAndCapabilities(parse(c.parameters), limit, capabilities));
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(capabilities, c.capabilities);
  }
  JsonObject layer;
  // An empty list has no first layer, and in the second call the first element is a number and not
  // an object. Both fail instead of giving an empty layer.
  EXPECT_EQ(PortalFileHandler::GetLayerInfoJson(parse(R"({"layers": []})"), layer), E_FAIL);
  EXPECT_EQ(PortalFileHandler::GetLayerInfoJson(parse(R"({"layers": [1]})"), layer), E_FAIL);

  // One feature class of multipatches among the datasets is enough. Points, lines and tables,
  // which come without a shape type, do not ask for that provider.
  EXPECT_TRUE(PortalFileHandler::RequiresCorvaneProvider(
      {{{"roofs", DatasetType::kFeatureClass}, kMultipatchShape}, {{"owners", DatasetType::kTable}}}));
  EXPECT_FALSE(PortalFileHandler::RequiresCorvaneProvider({{{"wells", DatasetType::kFeatureClass}, kPointShape},
                                                           {{"roads", DatasetType::kFeatureClass}, kPolylineShape},
                                                           {{"owners", DatasetType::kTable}}}));
}

}  // namespace
}  // namespace zandrel
