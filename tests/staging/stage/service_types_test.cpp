/*
 * Runs the staging tool on drafts built in memory and judges the archive it writes by unpacking it
 * and reading back the manifest, documents and item inside. A test builds a draft with NewDraft,
 * adjusts its manifest and hands it to Stage, which saves it through WriteDraft, executes the tool
 * and gathers its messages; Extract, ManifestOf and FindFile then open the result. Drafts share
 * one path in the test folder, and loops reuse one output path, so leftovers of an earlier pass
 * have to be removed before they can be mistaken for a new result. Several tests run the same
 * draft by value and by reference, expecting copies in the package for the first and records of
 * the original place for the second.
 */
#include <algorithm>

#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "platform/raster/raster_copy.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/archive/archive_reader.h"
#include "staging/stage/stage_service.h"
#include "staging/swizzlers/image_service_swizzler.h"
#include "support/sample_data.h"
#include "support/testing.h"

// Staging of the services that are not published from a map: images, toolboxes, geodatabases, and globes.
namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The choice between value and reference is written twice, as the manifest's flag and as the text
// property "includeDataInSDFile", and the two must agree: by value gives false and "true". Callers
// overwrite what their case needs afterwards, such as the server type, the map's name or the
// calling context. The keyword "Town" is there so that a test can see the draft's own keywords
// survive beside those that staging adds.
ServiceDraft NewDraft(std::string_view type, const FileSystemPath& document, bool by_value) {
  ServiceDraft draft = ServiceDraft::Create("Town", "City", type, ServerType::kServer);
  ServiceManifest& manifest = draft.Manifest();
  manifest.by_reference = !by_value;
  manifest.properties.Set("CallingContext", 0);
  manifest.properties.Set("includeDataInSDFile", by_value ? "true" : "false");
  manifest.item_info = ItemInfo{.title = "The town", .type_keywords = {"Town"}};
  manifest.resources[0].document_path = document.Text();
  return draft;
}

// The path is the same for each draft, so a later call replaces the earlier draft, and a test that
// lists the folder finds one draft however many it staged. The folder is made first because the
// test folder starts without it.
FileSystemPath WriteDraft(const ServiceDraft& draft) {
  const FileSystemPath path = TestFolder() / "drafts/town.sddraft";
  EXPECT_OK(path.Parent().CreateDirectories());
  EXPECT_OK(draft.Save(path));
  return path;
}

// The default tool is made anew at each call, since C++ evaluates default arguments per call, so
// nothing carries over between runs. A test that wants to see whether state carries over passes
// one tool to several calls. The result is returned rather than checked here, because some tests
// expect a failure.
HRESULT Stage(const ServiceDraft& draft, const FileSystemPath& sd, std::string* messages = nullptr,
              const ComPtr<IGPFunction>& tool = MakeComObject<GPStageService>(nullptr),
              std::optional<int> staging_version = std::nullopt) {
  // An output of an earlier pass would make a failed run look as if it had written a file. On the
  // first pass there is nothing to delete, hence the ignored failure.
  IgnoreFailure(sd.Delete());
  ToolRun run(tool);
  EXPECT_OK(run.Set("in_service_definition_draft", WriteDraft(draft).Text()));
  EXPECT_OK(run.Set("out_service_definition", sd.Text()));
  // Left unset when no version is given, so that the tool's own default is what gets tested.
  if (staging_version) EXPECT_OK(run.Set("staging_version", *staging_version));
  const HRESULT hr = run.Execute();
  for (const GPMessage& message : run.Messages().All()) {
    // Appends one line for each message, its code, a blank and its text, so a caller that passes
    // the same string twice keeps both runs' messages.
    if (messages) *messages += std::to_string(message.code) + " " + message.text + "\n";
  }
  return hr;
}

// Extracts the whole definition.
FileSystemPath Extract(const FileSystemPath& sd, std::vector<std::string>* items = nullptr) {
  kelmSevenZip::C7ZipReader reader;
  EXPECT_OK(reader.OpenArchive(sd));
  // The folder is named after the definition, so a loop that stages to the same name unpacks to
  // the same place. Deleting the tree first keeps a file of the previous case, such as a copied
  // raster, from being found in a case that should not have it.
  const FileSystemPath out = TestFolder() / ("extracted-" + sd.BaseName());
  IgnoreFailure(out.DeleteTree());
  for (const std::string& item : reader.ListItems()) EXPECT_OK(reader.ExtractItem(item, out));
  if (items) *items = reader.ListItems();
  return out;
}

// Reads the JSON manifest from an unpacked definition. A read that fails marks the test as failed
// but still returns the manifest, so later expectations may fail as a consequence of the first.
ServiceManifest ManifestOf(const FileSystemPath& folder) {
  ServiceManifest manifest;
  EXPECT_OK(ReadManifestFile(folder / kManifestJsonFile, manifest));
  return manifest;
}

// Looks through both lists because a file geodatabase is a folder and is recorded apart from plain
// files. The match is on the exact text of the source path, and null means that neither list has
// it. The pointer leads into the given manifest, which must outlive it.
const FileElement* FindFile(const ServiceManifest& manifest, const FileSystemPath& source) {
  for (const std::vector<FileElement>* list : {&manifest.files, &manifest.folders}) {
    for (const FileElement& file : *list) {
      if (file.catalog_path == source.Text()) return &file;
    }
  }
  return nullptr;
}

// A mosaic of the sample raster, which it names relative to itself.
FileSystemPath WriteMosaic(const FileSystemPath& folder) {
  // The raster has to lie in "tiles" beneath the mosaic's folder, since the mosaic names it as
  // "tiles/sample.tif" relative to itself.
  const FileSystemPath raster = WriteSampleRaster(folder / "tiles");
  // WriteTestFile wants a path relative to the test folder, so the folder's text and the slash
  // after it are cut off. With a test folder "/tmp/t", of 6 characters, "/tmp/t/data/mosaic.vrt"
  // is cut at 7 and gives "data/mosaic.vrt". The given folder must therefore lie inside the test
  // folder.
  WriteTestFile((folder / "mosaic.vrt").Text().substr(TestFolder().Text().size() + 1),
                R"(<VRTDataset rasterXSize="256" rasterYSize="256"><VRTRasterBand dataType="Byte" band="1">
<SimpleSource><SourceFilename relativeToVRT="1">tiles/sample.tif</SourceFilename><SourceBand>1</SourceBand>
</SimpleSource></VRTRasterBand></VRTDataset>)");
  EXPECT_TRUE(raster.IsFile());
  return folder / "mosaic.vrt";
}

TEST(StageImageService, CopiesTheRasterOrAMosaicWithItsSourcesAndRecordsThem) {
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath tif = WriteSampleRaster(data);
  const FileSystemPath vrt = WriteMosaic(data);
  WriteTestFile("data/types/ortho.art.xml", "<RasterType/>");
  const struct {
    const char* name;
    FileSystemPath raster;
    bool by_value;
    // What the package must hold, with the raster that the service opens first: the manifest's
    // relative path is compared with the first entry. A mosaic's sources go into a folder named
    // after the mosaic, so sample.tif ends up as v101/mosaic/sample.tif.
    std::vector<std::string> copies;
  } cases[] = {
      {"a raster by value", tif, true, {"v101/sample.tif"}},
      {"a mosaic by value", vrt, true, {"v101/mosaic.vrt", "v101/mosaic/sample.tif"}},
      {"a raster by reference", tif, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceDraft draft = NewDraft("ImageServer", c.raster, c.by_value);
    draft.Manifest().FirstConfiguration()->SetProperty("Path", c.raster.Text());
    // The raster type file is a setting and not data, so it is expected in the package's
    // auxconfigfiles folder in the by-reference case too.
    draft.Manifest().FirstConfiguration()->SetProperty("RasterTypes", (data / "types/ortho.art.xml").Text());
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(draft, sd, &messages)) << messages;
    std::vector<std::string> items;
    const FileSystemPath out = Extract(sd, &items);
    EXPECT_THAT(items, IsSupersetOf({"manifest.xml", "serviceconfiguration.json", "kelminfo/iteminfo.xml",
                                     "kelminfo/item.pkinfo", "auxconfigfiles/auxfilesinfo.xml",
                                     "auxconfigfiles/ortho.art.xml"}));
    for (const std::string& copy : c.copies) EXPECT_THAT(items, Contains(copy));
    // By reference there is no list of copies to look for, so the test checks instead that nothing
    // at all was put into the data folder.
    if (c.copies.empty()) EXPECT_FALSE(std::ranges::any_of(items, [](auto& i) { return i.starts_with("v101/"); }));

    const ServiceManifest manifest = ManifestOf(out);
    // The publisher points the service at the resource's place, which only a copy has.
    EXPECT_EQ(manifest.FirstResource()->in_package_path, c.by_value ? "v101/" + c.raster.FileName() : "");
    const FileElement* file = FindFile(manifest, c.raster);
    ASSERT_NE(file, nullptr);
    // A raster left in place is still recorded, marked as not staged and without a relative path.
    // The list of copies is empty in that case, and the condition on the next line keeps its first
    // entry from being read.
    EXPECT_EQ(file->not_staged, !c.by_value);
    EXPECT_EQ(file->relative_path, c.by_value ? c.copies[0] : "");
    // The publisher finds the copy by the manifest: the configuration keeps the publisher's path.
    EXPECT_EQ(manifest.FirstConfiguration()->Property("Path"), c.raster.Text());
    // As the image publisher reads it.
    PropertySet aux;
    FileSystemPath aux_path;
    ASSERT_EQ(ImageServiceSwizzler::ReadAuxFilesInfo(out, aux, aux_path), S_OK);
    EXPECT_EQ(aux["SDHasSRC"].Text(), c.by_value ? "true" : "false");
    // This is the folder that the raster came from, in both modes, and not a place inside the
    // package. The entry for the raster type file is likewise keyed by its full source path and
    // gives the name it has in the package.
    EXPECT_EQ(aux["StagedLocation"].Text(), data.Text());
    EXPECT_EQ(aux[(data / "types/ortho.art.xml").Text()].Text(), "ortho.art.xml");
    // Copying the sources is not enough: the copied mosaic has to name the copies. Its sources are
    // read from the unpacked folder, and the one that is found must lie there and not in the
    // original "tiles" folder.
    if (c.raster == vrt && c.by_value) {
      std::vector<FileSystemPath> sources;
      ASSERT_OK(GetVrtSources(out / "v101/mosaic.vrt", sources));
      EXPECT_THAT(sources, ElementsAre(out / "v101/mosaic/sample.tif"));
    }
  }
}

TEST(StageImageService, LeavesARasterOfADatabaseWhereItIsAndRefusesNoRaster) {
  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK(data.CreateDirectories());
  for (const bool has_raster : {true, false}) {
    SCOPED_TRACE(has_raster);
    // The draft names no document and asks for its data by value. The raster is known by the
    // configuration's connection string and raster name alone, and the database is still expected
    // by reference.
    ServiceDraft draft = NewDraft("ImageServer", {}, true);
    draft.Manifest().FirstConfiguration()->SetProperty("ConnectionString",
                                                       "DATABASE=/srv/rasters.gpkg;USER=ann;PASSWORD=s3cret");
    if (has_raster) draft.Manifest().FirstConfiguration()->SetProperty("Raster", "dem");
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    const HRESULT hr = Stage(draft, sd, &messages);
    if (!has_raster) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_THAT(GetErrorDescription(), HasSubstr("names no raster"));
      // The first pass wrote a definition to this same path. Stage deletes it before the run, so a
      // file found here could only come from the failed run.
      EXPECT_FALSE(sd.Exists());
      continue;
    }
    ASSERT_OK(hr) << messages;
    const ServiceManifest manifest = ManifestOf(Extract(sd));
    ASSERT_EQ(manifest.databases.size(), 1u);
    EXPECT_TRUE(manifest.databases[0].by_reference);
    // The manifest carries the database's password only encrypted.
    const DatabaseElement& database = manifest.databases[0];
    for (const std::string& text :
         {database.catalog_path, database.source_connection_string, database.target_connection_string}) {
      EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    }
    // Taking the recorded string apart again and getting the password back shows that it was
    // encrypted and not just dropped, which the search above could not tell.
    PropertySet recorded;
    std::string password;
    ASSERT_OK(ParseConnectString(database.source_connection_string, recorded));
    EXPECT_EQ(recorded["DATABASE"].Text(), "/srv/rasters.gpkg");
    ASSERT_OK(GetConnectionPassword(recorded, password));
    EXPECT_EQ(password, "s3cret");
    EXPECT_TRUE(manifest.files.empty());
    EXPECT_EQ(manifest.FirstResource()->in_package_path, "");
  }
}

// The old format is for portals below 7.0; each run decides it anew, whatever the tool's earlier run chose.
// Without a version of its own an image service is staged in the first format, whatever its portal, and whatever an
// earlier run of the same tool was asked for.
TEST(StageImageService, TakesTheFirstFormatUnlessAskedForAnotherInEveryRun) {
  const FileSystemPath tif = WriteSampleRaster(TestFolder() / "data");
  // One tool serves all the runs, and their order matters: the first asks for 310 and the next
  // ones ask for nothing, so a version that stuck to the tool would put their raster under p310
  // instead of v101.
  const ComPtr<IGPFunction> tool = MakeComObject<GPStageService>(nullptr);
  const struct {
    const char* portal;
    std::optional<int> staging_version;
    const char* folder;
  } runs[] = {
      {"7.0", 310, "p310"}, {"7.0", std::nullopt, "v101"}, {"6.1", std::nullopt, "v101"}, {"", std::nullopt, "v101"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.portal) + " " + std::to_string(run.staging_version.value_or(0)));
    ServiceDraft draft = NewDraft("ImageServer", tif, true);
    // An empty portal leaves both properties out of the draft, which is a different case from a
    // portal with an old version.
    if (*run.portal != 0) {
      draft.Manifest().properties.Set("PortalVersion", run.portal);
      draft.Manifest().properties.Set("IsPortal", "true");
    }
    draft.Manifest().FirstConfiguration()->SetProperty("Path", tif.Text());
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    ASSERT_OK(Stage(draft, sd, nullptr, tool, run.staging_version));
    EXPECT_EQ(ManifestOf(Extract(sd)).FirstResource()->in_package_path, std::string(run.folder) + "/sample.tif");
  }
}

// A toolbox whose task reads the sample data by a relative path, and names a database and a plain value.
FileSystemPath WriteToolbox(const FileSystemPath& data) {
  // The defaults cover what staging has to tell apart: a file relative to the toolbox, a plain
  // text, a connection string, a number, an absolute geodatabase folder, and folders that are no
  // data. The sample data must lie beside the toolbox for "sample.gpkg" to resolve.
  WriteSampleData(data);
  Toolbox toolbox{.name = "Tools"};
  // The list has three parameters while the defaults below go beyond it. "out_workspace" is not
  // listed, and its geodatabase is still expected in the package, so staging has to go by the
  // defaults and not by this list.
  ToolboxTool tool{.name = "CountWells", .stock_tool = "GetCount", .parameters = {"in_rows", "where", "database"}};
  tool.defaults.Set("in_rows", "sample.gpkg");
  tool.defaults.Set("where", "name = 'a'");
  tool.defaults.Set("database", "DATABASE=/srv/gis/other.gpkg;PASSWORD=s3cret");
  tool.defaults.Set("limit", 10);
  WorkspacePtr scratch;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, data / "scratch.gdb", scratch));
  // Lets go of the new geodatabase before the toolbox that names it is written and staged, so that
  // this function does not hold it open while it is copied.
  scratch.reset();
  tool.defaults.Set("out_workspace", (data / "scratch.gdb").Text());
  tool.defaults.Set("scratch", "..");  // Folders around the toolbox are no data.
  tool.defaults.Set("root", "/");
  toolbox.tools.push_back(tool);
  EXPECT_OK(WriteToolboxFile(data / "tools.tbx", toolbox));
  return data / "tools.tbx";
}

TEST(StageGPService, StagesTheToolboxWithItsDataAndOffersItAsAWebTool) {
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath source = WriteToolbox(data);
  // Kept to compare at the end: staging rewrites paths and passwords in its own copy of the
  // toolbox, and the source must be the same, byte for byte, after both modes.
  const std::string before = ReadTestFile(source);
  for (const bool by_value : {true, false}) {
    SCOPED_TRACE(by_value ? "by value" : "by reference");
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(NewDraft("GPServer", source, by_value), sd, &messages)) << messages;
    std::vector<std::string> items;
    const FileSystemPath out = Extract(sd, &items);
    // The toolbox itself is packaged in both modes, and under a new name: tools.tbx becomes
    // town.tbx. Only its data depends on the mode.
    EXPECT_THAT(items, Contains("p310/town.tbx"));
    // Counted and not merely searched for, so that a file packed twice is noticed.
    EXPECT_EQ(std::ranges::count(items, "p310/sample.gpkg"), by_value ? 1 : 0);
    EXPECT_EQ(std::ranges::any_of(items, [](const std::string& i) { return i.starts_with("p310/scratch.gdb/"); }),
              by_value);

    Toolbox staged;
    ASSERT_OK(ReadToolboxFile(out / "p310/town.tbx", staged));
    ASSERT_EQ(staged.tools.size(), 1u);
    const JsonObject& defaults = staged.tools[0].defaults;
    // By value the data still lies beside the toolbox, so the relative name holds. By reference
    // the toolbox has moved away from its data, and "sample.gpkg" must have become the full path
    // or it would no longer resolve.
    EXPECT_EQ(defaults["in_rows"].Text(), by_value ? "sample.gpkg" : (data / "sample.gpkg").Text());
    EXPECT_EQ(defaults["where"].Text(), "name = 'a'");
    EXPECT_EQ(defaults["limit"].AsInt(), 10);
    EXPECT_EQ(defaults["scratch"].Text(), "..");
    EXPECT_EQ(defaults["root"].Text(), "/");

    const ServiceManifest manifest = ManifestOf(out);
    EXPECT_EQ(manifest.FirstResource()->in_package_path, "p310/town.tbx");
    const FileElement* file = FindFile(manifest, data / "sample.gpkg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->relative_path, by_value ? "p310/sample.gpkg" : "");
    // One file and one folder in all: neither "..", "/" nor the plain text was recorded as data.
    EXPECT_EQ(manifest.files.size(), 1u);
    ASSERT_EQ(manifest.folders.size(), 1u);
    EXPECT_EQ(manifest.folders[0].relative_path, by_value ? "p310/scratch.gdb" : "");
    EXPECT_EQ(defaults["out_workspace"].Text(), by_value ? "scratch.gdb" : (data / "scratch.gdb").Text());
    ASSERT_EQ(manifest.databases.size(), 1u);
    EXPECT_TRUE(manifest.databases[0].by_reference);
    // The database's password travels only encrypted, in the task and in the manifest.
    EXPECT_EQ(defaults["database"].Text(), manifest.databases[0].source_connection_string);
    PropertySet database;
    std::string password;
    ASSERT_OK(ParseConnectString(defaults["database"].Text(), database));
    EXPECT_EQ(database["DATABASE"].Text(), "/srv/gis/other.gpkg");
    ASSERT_OK(GetConnectionPassword(database, password));
    EXPECT_EQ(password, "s3cret");
    EXPECT_THAT(
        ReadTestFile(out / "p310/town.tbx") + ReadTestFile(out / "manifest.json") + ReadTestFile(out / "manifest.xml"),
        Not(HasSubstr("s3cret")));
    // The keywords are in the manifest and in the item that the archive holds.
    EXPECT_THAT(manifest.item_info->type_keywords, ElementsAre("Town", "Web Tool", "Geoprocessing Service"));
    ItemInfo item;
    ASSERT_OK(ReadItemInfoFile(out / kItemInfoFile, item));
    EXPECT_THAT(item.type_keywords, ElementsAre("Town", "Web Tool", "Geoprocessing Service"));
  }
  EXPECT_EQ(ReadTestFile(source), before);
}

// A request for a server hands its item to the publisher with the document.
TEST(StageImageService, GivesTheDocumentTheRequestsItem) {
  const FileSystemPath tif = WriteSampleRaster(TestFolder() / "data");
  for (const int context : {0, 2}) {
    SCOPED_TRACE(context);
    ServiceDraft draft = NewDraft("ImageServer", tif, false);
    draft.Manifest().FirstConfiguration()->SetProperty("Path", tif.Text());
    // Replaces the 0 that NewDraft sets. With 0 the request's item arrives unchanged as JSON text
    // on the first resource; with 2 the resource's item stays empty.
    draft.Manifest().properties.Set("CallingContext", context);
    draft.SetRequest(SharingRequest{.kind = 11, .item = R"({"title": "Data"})"});
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(draft, sd, &messages)) << messages;
    EXPECT_EQ(ManifestOf(Extract(sd)).FirstResource()->item, context == 0 ? R"({"title": "Data"})" : "");
  }
}

TEST(StageGeodataService, RecordsItsGeodatabaseByReferenceAndAReplicaOnlyTheServerHolds) {
  const FileSystemPath gpkg = WriteSampleData(TestFolder() / "data");
  for (const bool server_only : {false, true}) {
    SCOPED_TRACE(server_only ? "server only" : "a geodatabase");
    // The draft names a geodatabase in both passes. In the server-only pass the configuration's
    // connection string takes its place, and the manifest is expected to list one database and not
    // both.
    ServiceDraft draft = NewDraft("GeoDataServer", gpkg, /*by_value=*/true);
    if (server_only) {
      draft.Manifest().properties.Set("IsServerOnlyGeodataService", true);
      draft.Manifest().FirstConfiguration()->SetProperty("ConnectionString", "INSTANCE=dsid:42");
    }
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(draft, sd, &messages)) << messages;
    std::vector<std::string> items;
    const ServiceManifest manifest = ManifestOf(Extract(sd, &items));
    // The geodatabase is not copied, whatever the draft asks.
    EXPECT_FALSE(std::ranges::any_of(items, [](const std::string& i) { return i.starts_with("p310/"); }));
    ASSERT_EQ(manifest.databases.size(), 1u);
    const DatabaseElement& database = manifest.databases[0];
    EXPECT_TRUE(database.by_reference);
    if (server_only) {
      // There is no local geodatabase to describe here, so the record has a fixed name and holds
      // its connection as the target, exactly as the draft gave it.
      EXPECT_EQ(database.name, "replicatedDatabase");
      EXPECT_EQ(database.target_connection_string, "INSTANCE=dsid:42");
      EXPECT_EQ(database.target_factory, "kelmDataSourcesGDB.GvxWorkspaceFactory.1");
    } else {
      EXPECT_EQ(database.catalog_path, gpkg.Text());
      EXPECT_TRUE(database.source_factory.ends_with(".1"));
      // The service serves the draft's geodatabase.
      EXPECT_EQ(manifest.FirstConfiguration()->Property("FilePath"), gpkg.Text());
    }
  }
}

TEST(StageService, AHostedFeatureServiceTakesNoRasterLayerAlong) {
  MapDocument map;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), map));
  // Added behind the sample's own layers, so the document mixes data that a feature service can
  // take with data that it cannot. Staging should leave this layer out and go on, not fail.
  map.maps[0].layers.push_back(
      {.name = "Photo", .type = LayerType::kRaster, .data = {.path = WriteSampleRaster(TestFolder() / "data")}});
  ASSERT_OK(map.Save(TestFolder() / "data/mixed.msd"));
  ServiceDraft draft = NewDraft("FeatureServer", TestFolder() / "data/mixed.msd", /*by_value=*/true);
  // NewDraft makes a draft for a plain server, and for that one a feature service is refused, as a
  // later test here shows.
  draft.Manifest().server_type = ServerType::kHostingServer;
  draft.Manifest().resources[0].map_uri = "Layers";
  const FileSystemPath sd = TestFolder() / "drafts/mixed.sd";
  std::string messages;
  ASSERT_OK(Stage(draft, sd, &messages)) << messages;
  std::vector<std::string> items;
  const FileSystemPath out = Extract(sd, &items);
  EXPECT_FALSE(std::ranges::any_of(items, [](const std::string& i) { return i.ends_with(".tif"); }));
  MapDocument staged;
  ASSERT_OK(MapDocument::Load(out / ManifestOf(out).FirstResource()->in_package_path, staged));
  for (const Layer& layer : staged.maps[0].layers) EXPECT_NE(layer.type, LayerType::kRaster) << layer.name;
  // The raster must not be recorded either: an entry in the manifest would speak of data that no
  // staged layer uses.
  EXPECT_TRUE(ManifestOf(out).files.empty());
}

TEST(StageGlobeAndSceneServices, StageTheirDocumentAsAMapIs) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  // The globe document is the sample map under another extension, so both passes stage the same
  // content and can share the checks on its data.
  ASSERT_OK(map.CopyTo(TestFolder() / "data/globe.3dd"));
  for (const char* type : {"GlobeServer", "SceneServer"}) {
    SCOPED_TRACE(type);
    // Compared as a string view, since comparing the two character pointers would compare
    // addresses and not text.
    const bool globe = std::string_view(type) == "GlobeServer";
    ServiceDraft draft = NewDraft(type, globe ? TestFolder() / "data/globe.3dd" : map, /*by_value=*/true);
    // A globe document has one globe, which the draft need not name.
    if (!globe) draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    std::string messages;
    ASSERT_OK(Stage(draft, sd, &messages)) << messages;
    std::vector<std::string> items;
    const FileSystemPath out = Extract(sd, &items);
    // The document keeps its base name and becomes an .msd: globe.3dd is staged as p310/globe.msd.
    // Its data changes form as well, from sample.gpkg to the geodatabase folder p310/sample.gdb.
    const std::string document = globe ? "p310/globe.msd" : "p310/sample.msd";
    EXPECT_THAT(items, Contains(document));
    EXPECT_TRUE(std::ranges::any_of(items, [](const std::string& i) { return i.starts_with("p310/sample.gdb/"); }));
    MapDocument staged;
    ASSERT_OK(MapDocument::Load(out / document, staged));
    // The path is compared after loading from the unpacked folder, so it shows that the layer
    // finds the copy that travelled with it and not the original.
    EXPECT_EQ(staged.maps[0].layers[0].data.path, out / "p310/sample.gdb");
    const ServiceManifest manifest = ManifestOf(out);
    ASSERT_EQ(manifest.databases.size(), 1u);
    EXPECT_FALSE(manifest.databases[0].by_reference);
  }
}

// A scene on the globe is staged in WGS 1984, with its extents, unless it is in CGCS 2000; a map service draws it flat,
// and a flat map stays as it is.
TEST(StageGlobeAndSceneServices, StageASceneOnTheGlobeInGeographicCoordinates) {
  const FileSystemPath sample = WriteSampleMap(TestFolder() / "data");
  const struct {
    const char* type;
    MapType map_type;
    int wkid, staged_wkid;
  } cases[] = {
      {"SceneServer", MapType::kGlobalScene, 3857, 4326},
      {"SceneServer", MapType::kGlobalScene, 4490, 4490},
      {"MapServer", MapType::kGlobalScene, 3857, 3857},
      {"SceneServer", MapType::kMap, 3857, 3857},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << static_cast<int>(c.map_type) << " " << c.wkid);
    MapDocument document;
    // Loaded afresh from the sample in each pass, so that the type and spatial reference of one
    // case do not leak into the next.
    ASSERT_OK(MapDocument::Load(sample, document));
    Map& map = document.maps[0];
    map.type = c.map_type;
    ASSERT_OK(SpatialReference::FromWkid(c.wkid, map.spatial_reference));
    // The extent is given in the map's own reference, so when a scene goes from 3857 to 4326 the
    // extent has to follow. One left behind in 3857 would fail the second check on the staged map.
    map.full_extent = {1000, 1000, 2000, 2000, map.spatial_reference};
    const FileSystemPath scene = TestFolder() / "data/scene.msd";
    ASSERT_OK(document.Save(scene));
    ServiceDraft draft = NewDraft(c.type, scene, /*by_value=*/true);
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath sd = TestFolder() / "drafts/scene.sd";
    IgnoreFailure(sd.Delete());
    std::string messages;
    ASSERT_OK(Stage(draft, sd, &messages)) << messages;
    const FileSystemPath out = Extract(sd);
    MapDocument staged;
    ASSERT_OK(MapDocument::Load(out / "p310/scene.msd", staged));
    EXPECT_EQ(staged.maps[0].spatial_reference.LatestWkid(), c.staged_wkid);
    EXPECT_EQ(staged.maps[0].full_extent.spatial_reference.LatestWkid(), c.staged_wkid);
    // Only the coordinates may change: a global scene stays a global scene, also when a map
    // service takes it.
    EXPECT_EQ(staged.maps[0].type, c.map_type);
  }
}

TEST(StageService, RefusesTypesThatNoServerTakesFromADefinition) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  const struct {
    const char* type;
    ServerType server;
    const char* message;
  } cases[] = {
      {"GeometryServer", ServerType::kServer, "not staged"},
      {"FeatureServer", ServerType::kServer, "only for a portal's hosting server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ServiceDraft draft = NewDraft(c.type, map, true);
    // The feature service fails because of this value; the same type passes with the hosting
    // server. The geometry service is refused as a type.
    draft.Manifest().server_type = c.server;
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath sd = TestFolder() / "drafts/town.sd";
    EXPECT_EQ(Stage(draft, sd), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.message));
    EXPECT_FALSE(sd.Exists());
    std::vector<FileSystemPath> entries;
    // Counting the entries also shows that the refusal leaves no staging folder behind beside the
    // draft.
    ASSERT_OK((TestFolder() / "drafts").List(entries));
    EXPECT_EQ(entries.size(), 2u);  // The draft and its log.
  }
}

}  // namespace
}  // namespace zandrel
