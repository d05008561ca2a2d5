/*
 * Runs the built command-line program as a child process to stage drafts, and judges each run by
 * its exit status, its messages and the files it leaves. Draft and PackageDraft compose the JSON
 * of a draft, Stage hands it to the tool, and Listed, ExtractJson and TakeOutTile open what came
 * out. The fixture writes the sample map and a default draft under TestFolder(), and the tests add
 * their own drafts beside it in "out". Several tests stage more than once in that folder, so names
 * left by one run matter to the next.
 */
#include "platform/framework/data/json.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A fragment without its outer braces, which Draft's template supplies. A test that passes other
// properties replaces this text as a whole and has to repeat the "CallingContext" it wants.
constexpr char kByReference[] = R"("CallingContext": 0, "includeDataInSDFile": "false")";

// The draft of docs/local-server.md, for the sample map: a map service staged by reference for a server.
std::string Draft(std::string_view type = "MapServer", std::string_view properties = kByReference,
                  bool by_reference = true, int server_type = 0, std::string_view service_properties = "") {
  // In a fmt template a doubled brace prints one brace, so {{{}}} is an opening brace, an argument
  // and a closing brace: the properties "CallingContext": 2 come out as {"CallingContext": 2}. The
  // bool prints as true or false, which is valid JSON. Arguments fill the places by position, in
  // an order that differs from the function's parameters, so a new place in the text needs its
  // argument at the matching spot.
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": {}, "byReference": {},
  "properties": {{{}}},
  "itemInfo": {{"title": "Sample", "tags": ["wells", "roads"], "snippet": "Wells and roads"}},
  "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "Sample", "type": "{}", "clusterName": "default", "configuredState": "STARTED",
    "properties": {{{}}}}}}}]}}}})",
                     server_type, by_reference, properties, (TestFolder() / "data/sample.msd").Text(), type,
                     service_properties);
}

// The result is handed back unjudged, since some tests expect the run to fail.
ProcessResult Stage(const FileSystemPath& draft, const FileSystemPath& output, std::string version = {}) {
  std::vector<std::string> command{BuiltProgram("zandrel"), "run", "StageService",
                                   "in_service_definition_draft=" + draft.Text(),
                                   "out_service_definition=" + output.Text()};
  // An empty version leaves the argument off the command line altogether, so that the tool's own
  // default applies instead of an empty value.
  if (!version.empty()) command.push_back("staging_version=" + version);
  return RunProgram(command);
}

// The names that `7z l -slt` lists.
std::vector<std::string> Listed(const FileSystemPath& archive) {
  // With -slt, 7z prints a block of "Key = value" lines for the archive itself, then a line of
  // dashes, then a block for each entry. The archive's block has a "Path = " line too, so lines
  // count only after the dashes; without that flag the archive's own path would be listed as an
  // entry.
  const ProcessResult listed = RunProgram({"7z", "l", "-slt", archive.Text()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  std::vector<std::string> names;
  bool entries = false;
  for (const std::string& line : Split(listed.out, '\n')) {
    if (line.starts_with("----------")) entries = true;
    // "Path = " is 7 characters long, so "Path = manifest.xml" gives "manifest.xml".
    if (entries && line.starts_with("Path = ")) names.push_back(line.substr(7));
  }
  return names;
}

// The -so switch sends the entry to standard output, so nothing is written into the folders whose
// contents the tests compare. The checks are EXPECT and not ASSERT because an ASSERT returns
// without a value, which a function with a result cannot do; after a failure the caller goes on
// with whatever the object holds.
JsonObject ExtractJson(const FileSystemPath& archive, const std::string& entry) {
  const ProcessResult extracted = RunProgram({"7z", "e", "-so", archive.Text(), entry});
  EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(extracted.out, json));
  return json;
}

// The names keep the order that List gives, which the tests do not rely on: they compare with
// unordered matchers or search for a name.
std::vector<std::string> NamesIn(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  EXPECT_OK(folder.List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  return names;
}

// Gives each test the sample map in "data" and an "out" folder for drafts and results. Tests
// compare the whole contents of "out", so a file added there by the fixture must be added to those
// lists as well.
class StageServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSampleMap(TestFolder() / "data");
    ASSERT_OK((TestFolder() / "out").CreateDirectories());
  }
  // Initialised while the fixture is constructed, before SetUp writes the sample data. That order
  // works because Draft only puts the path of sample.msd into the text and does not open it.
  const FileSystemPath draft_ = WriteTestFile("out/sample.sddraft", Draft());
};

TEST_F(StageServiceRun, AMapDraftStagesByReferenceIntoAServiceDefinition) {
  const ProcessResult staged = Stage(draft_, TestFolder() / "out/sample.sd");
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  // For a server, no thumbnail is drawn.
  EXPECT_THAT(
      Listed(TestFolder() / "out/sample.sd"),
      UnorderedElementsAre("manifest.xml", "manifest.json", "serviceconfiguration.json", "kelminfo/iteminfo.xml",
                           "kelminfo/item.pkinfo", "kelminfo/metadata/metadata.xml", "p310/sample.msd"));
  // No staging folder stays, and by reference no data goes into the definition.
  EXPECT_THAT(NamesIn(TestFolder() / "out"), UnorderedElementsAre("sample.sddraft", "sample.sddraft.log", "sample.sd"));

  // For a publishing call the thumbnail is drawn of the map, and not beside the draft.
  const FileSystemPath publishing = WriteTestFile(
      "out/publishing.sddraft", Draft("MapServer", R"("CallingContext": 2, "includeDataInSDFile": "false")"));
  const ProcessResult published = Stage(publishing, TestFolder() / "out/publishing.sd");
  ASSERT_EQ(published.exit_status, 0) << published.err;
  EXPECT_FALSE((TestFolder() / "out/Thumbnail.jpg").Exists());
  // The e command drops the folders of an entry's path, so the image lands directly in "thumbnail"
  // and not under kelminfo/thumbnail there.
  const ProcessResult thumbnail =
      RunProgram({"7z", "e", "-o" + (TestFolder() / "thumbnail").Text(), (TestFolder() / "out/publishing.sd").Text(),
                  "kelminfo/thumbnail/thumbnail.png"});
  ASSERT_EQ(thumbnail.exit_status, 0) << thumbnail.err;
  const ProcessResult info = RunProgram({"gdalinfo", (TestFolder() / "thumbnail/thumbnail.png").Text()});
  EXPECT_THAT(info.out, HasSubstr("Driver: PNG/"));
  EXPECT_THAT(info.out, HasSubstr("Size is 200, 133"));

  const ProcessResult manifest =
      RunProgram({"7z", "e", "-so", (TestFolder() / "out/sample.sd").Text(), "manifest.json"});
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(manifest.out, json));
  // The draft says kind 1; staging rewrites it to 3 in the definition's manifest.
  EXPECT_EQ(json["kind"].AsInt(), 3);
  // An ASSERT, since the next line takes element 0 and has no meaning for an empty list.
  ASSERT_EQ(json["databases"].Elements().Size(), 1u);
  const JsonValue database = json["databases"].Elements()[0];
  EXPECT_EQ(database["byReference"].AsBool(), true);
  EXPECT_EQ(database["catalogPath"].Text(), (TestFolder() / "data/sample.gpkg").Text());
  // The map's three layers and its one table make 4 datasets, all in the one database sample.gpkg.
  EXPECT_EQ(database["datasets"].Elements().Size(), 4u);
}

TEST_F(StageServiceRun, ADraftStagesByValueWithTheLayersThatItKeepsPointingAtTheCopies) {
  // The lists keep layers 0 and 2 and table 3 of the sample map, that is Wells, Parcels and the
  // owners table. Layer 1, Roads, is left out, and the checks below follow it through the
  // document, the manifest and the copied data.
  const FileSystemPath draft = WriteTestFile(
      "out/value.sddraft",
      Draft("MapServer", R"("CallingContext": 0, "includeDataInSDFile": "true", "layerList": "0,2", "tableList": "3")",
            false));
  const FileSystemPath sd = TestFolder() / "out/value.sd";
  const ProcessResult staged = Stage(draft, sd);
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  const std::vector<std::string> listed = Listed(sd);
  // A superset and a prefix are asked for here, not the exact list, because the copied geodatabase
  // adds entries of its own whose names are no concern of this test.
  EXPECT_THAT(listed, ::testing::IsSupersetOf({"manifest.xml", "manifest.json", "serviceconfiguration.json",
                                               "kelminfo/iteminfo.xml", "kelminfo/item.pkinfo",
                                               "kelminfo/metadata/metadata.xml", "p310/sample.msd"}));
  EXPECT_THAT(listed, ::testing::Contains(::testing::StartsWith("p310/sample.gdb/")));

  // The staged document has the published map, with the layers that the draft keeps, reading the copy.
  const JsonObject document = ExtractJson(sd, "p310/sample.msd");
  ASSERT_EQ(document["maps"].Elements().Size(), 1u);
  const JsonValue map = document["maps"].Elements()[0];
  std::vector<std::string> layers;
  for (const JsonValue& layer : map["layers"].Elements()) {
    layers.push_back(layer["name"].Text());
    EXPECT_EQ(layer["path"].Text(), "sample.gdb");
  }
  EXPECT_THAT(layers, ::testing::ElementsAre("Wells", "Parcels"));
  ASSERT_EQ(map["tables"].Elements().Size(), 1u);
  EXPECT_EQ(map["tables"].Elements()[0]["path"].Text(), "sample.gdb");

  const JsonObject manifest = ExtractJson(sd, "manifest.json");
  const JsonValue database = manifest["databases"].Elements()[0];
  EXPECT_EQ(database["byReference"].AsBool(), false);
  // The catalog path still names the source of the data, while the relative path says where its
  // copy lies inside the definition.
  EXPECT_EQ(database["catalogPath"].Text(), (TestFolder() / "data/sample.gpkg").Text());
  EXPECT_EQ(database["relativePath"].Text(), "p310/sample.gdb");
  // Two layers and one table were kept, so 3 datasets where the whole map has 4.
  EXPECT_EQ(database["datasets"].Elements().Size(), 3u);

  // Each copy has the source's rows and values.
  ASSERT_EQ(RunProgram({"7z", "x", "-o" + (TestFolder() / "unpacked").Text(), sd.Text()}).exit_status, 0);
  const std::string copy = (TestFolder() / "unpacked/p310/sample.gdb").Text();
  // One row for each kept dataset, with the number of features and a value to find in what ogrinfo
  // prints. The owner's name has a letter outside ASCII, so a copy that garbled the text encoding
  // would fail here.
  const struct {
    const char* table;
    const char* count;
    const char* value;
  } copies[] = {{"wells", "Feature Count: 3", "POINT (15000 35000)"},
                {"parcels", "Feature Count: 16", "Parcel 16"},
                {"owners", "Feature Count: 2", "name (String) = Zoë"}};
  for (const auto& c : copies) {
    SCOPED_TRACE(c.table);
    const ProcessResult info = RunProgram({"ogrinfo", "-ro", "-al", copy, c.table});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr(c.count));
    EXPECT_THAT(info.out, HasSubstr(c.value));
  }
  // Roads was not in the layer list, so its table must be missing from the copy and not merely
  // unused by the document.
  EXPECT_THAT(RunProgram({"ogrinfo", "-ro", "-so", copy}).out, ::testing::Not(HasSubstr("roads")));
}

TEST_F(StageServiceRun, ByReferenceTheDataOfARegisteredFolderStaysWhereThePublisherSeesIt) {
  const TestServer server;
  // The registered item gives one folder two names: "path" is where the server finds it,
  // "clientPath" where the publisher does. The two differ on purpose, so that the checks can tell
  // which of them ended up in a document.
  const JsonObject info{{"path", "/srv/elsewhere"}, {"clientPath", (TestFolder() / "data").Text()}};
  server.Post(server.AdminUrl() + "/data/registerItem",
              {{"item", JsonObject{{"path", "/fileShares/Data"}, {"type", "folder"}, {"info", info}}.ToString()}});
  // The connection string is the root folder of the test server, which ties the draft to the
  // registration made above. The draft still asks for staging by reference, as Draft does by
  // default.
  const FileSystemPath draft = WriteTestFile(
      "out/server.sddraft",
      Draft("MapServer", fmt::format(R"("CallingContext": 0, "serverConnectionString": "{}")", server.Root().Text())));
  const FileSystemPath sd = TestFolder() / "out/server.sd";
  const ProcessResult staged = Stage(draft, sd);
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  EXPECT_THAT(Listed(sd), UnorderedElementsAre("manifest.xml", "manifest.json", "serviceconfiguration.json",
                                               "kelminfo/iteminfo.xml", "kelminfo/item.pkinfo",
                                               "kelminfo/metadata/metadata.xml", "p310/sample.msd"));
  const JsonObject manifest = ExtractJson(sd, "manifest.json");
  ASSERT_EQ(manifest["databases"].Elements().Size(), 1u);
  const JsonValue database = manifest["databases"].Elements()[0];
  EXPECT_EQ(database["byReference"].AsBool(), true);
  EXPECT_EQ(database["catalogPath"].Text(), (TestFolder() / "data/sample.gpkg").Text());
  // Nothing was copied into the definition, so there is no place inside it to name.
  EXPECT_TRUE(database["relativePath"].Text().empty());

  // For a server behind an older portal, the staged document itself points at the server's place.
  const FileSystemPath old_portal = WriteTestFile(
      "out/old.sddraft",
      Draft("MapServer", fmt::format(R"("CallingContext": 0, "serverConnectionString": "{}", "PortalVersion": "4.1",)"
                                     R"( "IsPortal": "true")",
                                     server.Root().Text())));
  const FileSystemPath repointed = TestFolder() / "out/old.sd";
  const ProcessResult old_staged = Stage(old_portal, repointed);
  ASSERT_EQ(old_staged.exit_status, 0) << old_staged.err;
  const std::vector<std::string> entries = Listed(repointed);
  // Searched for by its ending, as this test does not fix the folder that holds the document for
  // an older portal.
  const auto document = std::ranges::find_if(entries, [](const std::string& e) { return e.ends_with("/sample.msd"); });
  ASSERT_NE(document, entries.end());
  const JsonArray layers = ExtractJson(repointed, *document)["maps"].Elements()[0]["layers"].Elements();
  // Without this count the loop would pass on an empty list of layers.
  EXPECT_EQ(layers.Size(), 3u);
  for (const JsonValue& layer : layers) {
    // The client folder at the front of the path is swapped for the server's: data/sample.gpkg
    // under the test folder becomes /srv/elsewhere/sample.gpkg.
    EXPECT_EQ(layer["path"].Text(), "/srv/elsewhere/sample.gpkg");
  }
  // For contrast, the first definition, staged without the portal properties, keeps the
  // publisher's own path.
  EXPECT_EQ(ExtractJson(sd, "p310/sample.msd")["maps"].Elements()[0]["layers"].Elements()[0]["path"].Text(),
            (TestFolder() / "data/sample.gpkg").Text());

  // Unregistered, the same data is copied.
  const FileSystemPath other = TestFolder() / "out/unregistered.sd";
  // Has to come after the runs above, which need the registration. The draft staged next is the
  // same file as before and still says by reference, so the registration alone accounts for the
  // different result.
  server.Post(server.AdminUrl() + "/data/unregisterItem", {{"item", "/fileShares/Data"}});
  ASSERT_EQ(Stage(draft, other).exit_status, 0);
  EXPECT_EQ(ExtractJson(other, "manifest.json")["databases"].Elements()[0]["byReference"].AsBool(), false);
}

TEST_F(StageServiceRun, DraftsForAPortalsHostingServerCarryTheServiceDescriptions) {
  constexpr char kForThePortal[] = R"("CallingContext": 0, "PortalVersion": "8.0", "IsPortal": "true")";
  // The last two arguments turn byReference off and set the server type to 1; the default draft
  // has true and 0.
  const FileSystemPath features =
      WriteTestFile("out/features.sddraft", Draft("FeatureServer", kForThePortal, false, 1));
  ASSERT_EQ(Stage(features, TestFolder() / "out/features.sd").exit_status, 0);
  const JsonObject feature_server =
      ExtractJson(TestFolder() / "out/features.sd", "servicedescriptions/featureserver/featureserver.json");
  std::vector<std::string> layers;
  for (const JsonValue& layer : feature_server["layers"].Elements()) layers.push_back(layer["name"].Text());
  EXPECT_THAT(layers, ::testing::ElementsAre("Wells", "Roads", "Parcels"));
  EXPECT_EQ(feature_server["tables"].Elements().Size(), 1u);
  // The hosting server has no data but the definition's.
  EXPECT_EQ(
      ExtractJson(TestFolder() / "out/features.sd", "manifest.json")["databases"].Elements()[0]["byReference"].AsBool(),
      false);

  // The service properties carry their flags as strings, one of them in capitals; the description
  // made from them must hold real booleans.
  const FileSystemPath cached = WriteTestFile(
      "out/cached.sddraft", Draft("MapServer", kForThePortal, false, 1,
                                  R"("isCached": "true", "exportTilesAllowed": "TRUE", "maxScale": 1000)"));
  // The first pair spells out std::pair, from which the element type of the list is deduced; a
  // bare braced pair there would not compile. An empty version stands for no staging_version
  // argument and gives 11.0, while "203" gives 10.7.
  for (const auto& [version, current] : {std::pair{"", 11.0}, {"203", 10.7}}) {
    SCOPED_TRACE(version);
    // The version goes into the file name, giving out/cached.sd and out/cached203.sd, so the
    // second run does not meet the first one's output.
    const FileSystemPath sd = TestFolder() / fmt::format("out/cached{}.sd", version);
    const ProcessResult staged = Stage(cached, sd, version);
    ASSERT_EQ(staged.exit_status, 0) << staged.err;
    const JsonObject map_server = ExtractJson(sd, "servicedescriptions/mapserver/mapserver.json");
    EXPECT_EQ(map_server["contents"]["currentVersion"].AsDouble(), current);
    EXPECT_EQ(map_server["contents"]["exportTilesAllowed"].AsBool(), true);
    EXPECT_EQ(map_server["contents"]["maxScale"].AsDouble(), 1000);
    EXPECT_EQ(map_server["contents"]["singleFusedMapCache"].AsBool(), true);
    const JsonValue layer_list = map_server["resources"].Elements()[0];
    ASSERT_EQ(layer_list["name"].Text(), "layers");
    // The view makes this a comparison of text; version is a plain character pointer, and
    // comparing it with the literal directly would compare addresses.
    if (std::string_view(version) == "203") {
      EXPECT_EQ(layer_list["resources"].Elements()[0]["contents"]["currentVersion"].AsDouble(), 10.7);
    }
    EXPECT_THAT(Listed(sd),
                ::testing::Not(::testing::Contains("servicedescriptions/featureserver/featureserver.json")));
  }
}

TEST_F(StageServiceRun, KeepsTheStagingFolderWhenTheSettingSaysSo) {
  // Must be set before the run, since the program is a separate process and learns of the setting
  // through the registry.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));
  const ProcessResult staged = Stage(draft_, TestFolder() / "out/sample.sd");
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  std::vector<std::string> names = NamesIn(TestFolder() / "out");
  // The draft, its log, the definition and the kept folder make 4; by default the folder is gone
  // and 3 remain.
  ASSERT_EQ(names.size(), 4u);
  // The staging folder has a name that differs from run to run, so it is recognised by being the
  // one entry whose name parses as an integer.
  const auto folder = std::find_if(names.begin(), names.end(), [](const std::string& n) { return ParseInteger(n); });
  ASSERT_NE(folder, names.end());
  EXPECT_TRUE((TestFolder() / "out" / *folder / "p310/sample.msd").IsFile());
}

TEST_F(StageServiceRun, BadDraftsFailWithAClearErrorAndLeaveNoFile) {
  ASSERT_OK((TestFolder() / "out/folder.sd").CreateDirectories());
  const FileSystemPath lower_case = WriteTestFile("out/lower.sddraft", Draft("mapserver"));
  // A publishing call for a map whose one layer has no data.
  WriteTestFile("data/nodata.msd", R"({"maps": [{"name": "Layers", "layers": [{"name": "Nothing"}]}]})");
  // Swaps the document's file name inside the draft's text, so the draft differs from the default
  // one only in its map and its calling context. The map itself was written into "data", outside
  // the folder whose contents are compared below.
  const FileSystemPath no_data = WriteTestFile(
      "out/nodata.sddraft", ReplaceAll(Draft("MapServer", R"("CallingContext": 2)"), "sample.msd", "nodata.msd"));
  // Each case pairs a draft and an output with part of the message expected. Two of them use the
  // fixture's good draft, so there the output path is the only thing at fault.
  const struct {
    const char* name;
    FileSystemPath draft, output;
    const char* error;
  } cases[] = {
      {"the type \"mapserver\"", lower_case, TestFolder() / "out/lower.sd", "error 1271:"},
      {"a missing output folder", draft_, TestFolder() / "missing/sample.sd", "error 732:"},
      {"an output that is a folder", draft_, TestFolder() / "out/folder.sd", "is a folder"},
      {"a layer without data", no_data, TestFolder() / "out/nodata.sd",
       "error 1272: The draft has errors that stop staging: 00100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult staged = Stage(c.draft, c.output);
    EXPECT_NE(staged.exit_status, 0);
    EXPECT_THAT(staged.err, HasSubstr(c.error));
    // A log may or may not be there, depending on how far a run got, so both are removed without
    // regard to failure before the folder is compared. None is removed for lower.sddraft: a log
    // beside that draft would fail the comparison.
    IgnoreFailure((TestFolder() / "out/sample.sddraft.log").Delete());
    IgnoreFailure((TestFolder() / "out/nodata.sddraft.log").Delete());
    EXPECT_THAT(NamesIn(TestFolder() / "out"),
                UnorderedElementsAre("sample.sddraft", "lower.sddraft", "nodata.sddraft", "folder.sd"));
    // The folder given as the output must be neither replaced nor filled.
    EXPECT_THAT(NamesIn(TestFolder() / "out/folder.sd"), ::testing::IsEmpty());
    EXPECT_FALSE((TestFolder() / "missing").Exists());
  }
}

// Levels 9 to 11 of the online basemaps' scheme, in which the sample data lies on a few tiles of each level.
std::string TilingScheme(int tile_side, std::string_view storage, std::string_view extent) {
  // The resolution halves from level to level, and each scale follows from it at 96 dots an inch
  // and 39.37 inches a metre: 152.874 x 96 x 39.37 is about 577790.55 for level 10. The side of a
  // tile is used twice, hence the numbered places. The extent goes in as raw JSON, so it has to be
  // a complete object.
  return fmt::format(R"({{"tileInfo": {{"rows": {0}, "cols": {0}, "dpi": 96, "format": "PNG",
    "origin": {{"x": -20037508.342787, "y": 20037508.342787}}, "spatialReference": {{"wkid": 102100}},
    "lods": [{{"level": 9, "resolution": 305.748113140558, "scale": 1155581.108577}},
             {{"level": 10, "resolution": 152.874056570411, "scale": 577790.554289}},
             {{"level": 11, "resolution": 76.4370282852055, "scale": 288895.277144}}]}},
    "storageInfo": {{"storageFormat": "{1}", "packetSize": 128}},
    "fullExtent": {2}}})",
                     tile_side, storage, extent);
}

// At level 10 a tile of 256 pixels covers 256 x 152.874, about 39136 units, so this extent of
// 40000 reaches just past one tile in each direction and cooking stays quick.
constexpr char kSampleExtent[] =
    R"({"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 40000, "spatialReference": {"wkid": 102100}})";

// Builds on Draft and adds local cooking of tiles. An empty version leaves "tvxServerVersion" out
// of the properties.
std::string PackageDraft(std::string_view type, std::string_view version, std::string_view tiling_scheme) {
  std::string draft =
      Draft(type, fmt::format(R"("CallingContext": 0, "cookTilesLocally": "TRUE"{})",
                              version.empty() ? "" : fmt::format(R"(, "tvxServerVersion": "{}")", version)));
  // The scheme is put in front of the manifest's "resources" key, with a comma after it to keep
  // the JSON valid. This relies on Draft's template having that key: if it were renamed, find
  // would return npos and insert would throw.
  draft.insert(draft.find(R"("resources")"), fmt::format(R"("tilingScheme": {}, )", tiling_scheme));
  return draft;
}

// Unpacks a package, and takes one tile of its bundles out into a file.
FileSystemPath TakeOutTile(const FileSystemPath& package, const std::string& level_folder, int row, int column,
                           std::string_view format, std::string_view file) {
  // Unpacks into a folder named after the package, so packages of different names do not mix. For
  // a second package of the same name the caller has to clear "unpacked" first, or unzip would
  // meet files that exist already.
  const FileSystemPath unpacked = TestFolder() / "unpacked" / package.FileName();
  EXPECT_OK(unpacked.CreateDirectories());
  EXPECT_EQ(RunProgram({"unzip", "-q", package.Text(), "-d", unpacked.Text()}).exit_status, 0);
  std::string tile;
  EXPECT_EQ(TileStore(unpacked / level_folder, {}, std::string(format)).Read(row, column, tile), S_OK);
  return WriteTestFile(std::string(file), tile);
}

TEST_F(StageServiceRun, TilesCookedLocallyMakeATilePackageOfTheMap) {
  // The version and the storage format together choose the kind of package: 10.6 with compact
  // storage gives a .tpk, while either 10.7 or compactV2 is enough for a .tpkx. The level folder
  // differs with the kind.
  const struct {
    const char *version, *storage, *package, *level_folder;
  } cases[] = {
      {"10.6", "compact", "out/tiles.tpk", "v101/Layers/_alllayers/L10"},
      {"10.7", "compact", "out/tiles.tpkx", "tile/L10"},
      {"10.6", "compactV2", "out/tiles.tpkx", "tile/L10"},  // The storage format asks for the newer package.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    const FileSystemPath draft = WriteTestFile(
        "out/tiles.sddraft", PackageDraft("MapServer", c.version, TilingScheme(256, c.storage, kSampleExtent)));
    const ProcessResult staged = Stage(draft, TestFolder() / "out/tiles.sd");
    ASSERT_EQ(staged.exit_status, 0) << staged.err;
    const FileSystemPath package = TestFolder() / c.package;
    ASSERT_TRUE(package.IsFile());
    // The package takes the place of the service definition, so the output that was asked for must
    // not appear.
    EXPECT_FALSE((TestFolder() / "out/tiles.sd").Exists());
    EXPECT_THAT(RunProgram({"unzip", "-l", package.Text()}).out, HasSubstr(std::string(c.level_folder) + "/R"));
    if (package.Extension() == ".tpk") {  // The package describes the draft's item.
      const std::string item = RunProgram({"unzip", "-p", package.Text(), "kelminfo/iteminfo.xml"}).out;
      EXPECT_THAT(item, HasSubstr("<title>Sample</title>"));
      EXPECT_THAT(item, HasSubstr("Wells and roads"));
      EXPECT_THAT(item, HasSubstr("<tag>wells</tag>"));
      // And the service that its tiles are for, which a deployment of the package reads its map's name from.
      JsonObject service;
      ASSERT_OK(JsonObject::Parse(
          RunProgram({"unzip", "-p", package.Text(), "servicedescriptions/mapserver/mapserver.json"}).out, service));
      EXPECT_EQ(service["contents"]["mapName"].Text(), "Layers");
      const std::string scheme = RunProgram({"unzip", "-p", package.Text(), "v101/Layers/conf.xml"}).out;
      size_t levels = 0;
      // Counts the levels in the XML scheme, stepping one character past each match to find the
      // next. The number is compared with the levels in the service's description, so the two
      // files must agree; the check for more than zero keeps 0 against 0 from passing.
      for (size_t at = scheme.find("<LODInfo>"); at != std::string::npos; at = scheme.find("<LODInfo>", at + 1)) {
        ++levels;
      }
      EXPECT_GT(levels, 0U);
      EXPECT_EQ(service["contents"]["tileInfo"]["lods"].Elements().Size(), levels);
    } else {  // The tool that makes it is given the summary and the tags.
      JsonObject item;
      ASSERT_OK(JsonObject::Parse(RunProgram({"unzip", "-p", package.Text(), "iteminfo.json"}).out, item));
      EXPECT_EQ(item["snippet"].Text(), "Wells and roads");
      EXPECT_EQ(item["tags"].ToString(), R"(["wells","roads"])");
    }

    // The sample's south-west corner lies at the world's centre: row and column 512 of level 10.
    const FileSystemPath tile = TakeOutTile(package, c.level_folder, 511, 512, "PNG", "tile.png");
    const ProcessResult info = RunProgram({"gdalinfo", tile.Text()});
    EXPECT_THAT(info.out, HasSubstr("Driver: PNG/"));
    EXPECT_THAT(info.out, HasSubstr("Size is 256, 256"));
    // The second and third cases both write out/tiles.tpkx, so the package and its unpacked files
    // have to go before the next run.
    ASSERT_OK(package.Delete());
    ASSERT_OK((TestFolder() / "unpacked").DeleteTree());
  }
}

// The sharing log says where the package goes: into the tile caching folder when it can be written there.
TEST_F(StageServiceRun, TheSharingLogTellsOfThePackageAndItsCachingFolder) {
  const FileSystemPath caching = TestFolder() / "caching";
  ASSERT_OK(caching.CreateDirectories());
  const struct {
    FileSystemPath folder;
    bool written;
    const char* logged;
  } cases[] = {
      {caching, true, "The package is written in the tile caching folder"},
      {TestFolder() / "missing", false, "cannot be written to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // The caching folder belongs to the service's properties, hence the last argument, whereas the
    // tiling scheme is inserted into the manifest as in PackageDraft.
    std::string text = Draft("MapServer", R"("CallingContext": 0, "cookTilesLocally": "TRUE")", true, 0,
                             fmt::format(R"("tileCachingPath": "{}")", c.folder.Text()));
    text.insert(text.find(R"("resources")"),
                fmt::format(R"("tilingScheme": {}, )", TilingScheme(256, "compactV2", kSampleExtent)));
    const FileSystemPath draft = WriteTestFile("out/cached.sddraft", text);
    // Both cases use the same draft file and so the same log; removing it first makes sure that
    // the text read below comes from this run.
    IgnoreFailure(FileSystemPath(draft.Text() + ".log").Delete());
    const ProcessResult staged = Stage(draft, TestFolder() / "out/cached.sd");
    EXPECT_EQ(staged.exit_status == 0, c.written) << staged.err;
    // For the missing folder this also shows that the package did not go to the other caching
    // folder instead.
    EXPECT_EQ((caching / "cached.tpkx").IsFile(), c.written);
    const std::string log = ReadTestFile(FileSystemPath(draft.Text() + ".log"));
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr(c.folder.Text()));
    // Expected in both cases, so the log has this line even when the run fails.
    EXPECT_THAT(log, HasSubstr("Creating the package in place of the service definition."));
    // A package left from the first case would make the second one's check for its absence fail.
    IgnoreFailure((caching / "cached.tpkx").Delete());
  }
}

TEST_F(StageServiceRun, AVectorTileDraftMakesAVectorTilePackageOnlyOfAValidExtent) {
  std::string text = PackageDraft("VectorTileServer", "", TilingScheme(512, "compactV2", kSampleExtent));
  const std::string configuration = R"("properties": {)";
  // The template has "properties" twice, first for the manifest and then for the service.
  // Searching from the end finds the service's, and adding the length of the searched text lands
  // just inside its brace. No comma is needed, because PackageDraft leaves that object empty.
  text.insert(text.rfind(configuration) + configuration.size(), R"("exportTilesAllowed": "True")");
  const FileSystemPath draft = WriteTestFile("out/vector.sddraft", text);
  const ProcessResult staged = Stage(draft, TestFolder() / "out/vector.sd");
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  const FileSystemPath package = TestFolder() / "out/vector.vtpk";
  const ProcessResult listed = RunProgram({"unzip", "-l", package.Text()});
  EXPECT_THAT(listed.out, HasSubstr("p12/tile/L10/")) << listed.out;
  // With 512 pixels a side a tile covers twice the distance, so the world's centre is at row and
  // column 256 of level 10. The tile north-east of it is row 255, column 256, where the raster
  // test has 511 and 512.
  const FileSystemPath tile = TakeOutTile(package, "p12/tile/L10", 255, 256, "PBF", "tile.pbf");
  EXPECT_THAT(RunProgram({"ogrinfo", "-al", "-q", tile.Text()}).out, HasSubstr("POLYGON"));
  // The package describes the draft's item, and lets a service made of it hand out its tiles.
  const std::string item = RunProgram({"unzip", "-p", package.Text(), "kelminfo/iteminfo.xml"}).out;
  EXPECT_THAT(item, HasSubstr("<title>Sample</title>"));
  EXPECT_THAT(item, HasSubstr("Wells and roads"));
  EXPECT_THAT(item, HasSubstr("<tag>roads</tag>"));
  JsonObject root;
  ASSERT_OK(JsonObject::Parse(RunProgram({"unzip", "-p", package.Text(), "p12/root.json"}).out, root));
  EXPECT_EQ(root["exportTilesAllowed"].AsBool(), true);
  EXPECT_EQ(root["maxExportTilesCount"].AsInt(), 100000);
  // A second run does not replace the package, which is its output, unless outputs may be overwritten.
  const std::string first = ReadTestFile(package);
  const ProcessResult again = Stage(draft, TestFolder() / "out/vector.sd");
  EXPECT_NE(again.exit_status, 0);
  EXPECT_THAT(again.err + again.out, HasSubstr("let the tool overwrite outputs"));
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binary packages.
  EXPECT_TRUE(ReadTestFile(package) == first);
  // Spelled out in place of a call to Stage, which has no way to pass an --env setting.
  const ProcessResult replaced = RunProgram({BuiltProgram("zandrel"), "run", "--env", "overwriteOutput=true",
                                             "StageService", "in_service_definition_draft=" + draft.Text(),
                                             "out_service_definition=" + (TestFolder() / "out/vector.sd").Text()});
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_THAT(replaced.err, ::testing::Not(HasSubstr("No tool reads")));

  // Above the tile origin no tile can be cut.
  const FileSystemPath outside = WriteTestFile(
      "out/outside.sddraft", PackageDraft("VectorTileServer", "",
                                          TilingScheme(512, "compactV2",
                                                       R"({"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 30000000,
                                    "spatialReference": {"wkid": 102100}})")));
  // The extent reaches up to 30000000, beyond the origin at about 20037508, where row numbers
  // would be negative. The run must stop with an error and leave neither a package nor a
  // definition.
  const ProcessResult refused = Stage(outside, TestFolder() / "out/outside.sd");
  EXPECT_NE(refused.exit_status, 0);
  EXPECT_THAT(refused.err + refused.out, HasSubstr("not valid for vector tiles"));
  EXPECT_FALSE((TestFolder() / "out/outside.vtpk").Exists());
  EXPECT_FALSE((TestFolder() / "out/outside.sd").Exists());
}

}  // namespace
}  // namespace zandrel
