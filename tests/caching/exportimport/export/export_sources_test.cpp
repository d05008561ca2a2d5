/*
 * Exports the same small cache from each kind of place a service can keep it: a local folder, a
 * cloud store, a web server, and the folders of a vector tile service. The shared fixture does the
 * running and comparing, while this code varies the layout and where the source lies. Storage
 * settings are changed before the source is written, and where the tiles are moved afterwards
 * `source_` is made to follow, since comparisons read from it. The second fixture adds vector tile
 * services, whose output, answers and rules for options differ.
 */
#include "caching/exportimport/export/export_run.h"
#include "platform/framework/diagnostics/usage_recorder.h"
#include "support/scripted_server.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct SourceCase {
  const char* name;
  bool is_image;
  bool in_cloud;
  bool has_root;
  StorageFormat format;
};

class ExportSourceTest : public ExportTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ExportSourceTest, IsReadByWorkersAndInProcess) {
  const SourceCase& source = GetParam();
  // Must precede the Serve call below, which writes the source in this format.
  cache_.storage.format = source.format;
  StartServer();
  source.is_image ? ServeImage({}, source.in_cloud) : ServeMap({}, source.in_cloud);
  // Moves the tiles one folder up, into `tile` beside a root.json. The service is already
  // registered by then and has to find the new layout by itself.
  if (source.has_root) UseRootLayout(source_.Parent());

  const std::string map_name = source.is_image ? "City_Ortho" : "Layers";
  for (const Values& values : {Values{}, Values{kRest}}) {
    ASSERT_OK((target_ / map_name).DeleteTree());
    ExpectRuns(values);
    ExpectAllTiles(target_ / map_name);
    // Nothing but the cache may remain, whichever way the source was fetched.
    EXPECT_THAT(NamesIn(target_), ElementsAre(map_name));
  }
}

// The case's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores. No row pairs loose tiles with the cloud, because that is refused and has
// its own test.
INSTANTIATE_TEST_SUITE_P(Sources, ExportSourceTest,
                         ::testing::Values(SourceCase{"LooseTiles", false, false, false, StorageFormat::kExploded},
                                           SourceCase{"RootLayout", false, false, true, StorageFormat::kCompactV2},
                                           SourceCase{"CloudMap", false, true, false, StorageFormat::kCompact},
                                           SourceCase{"CloudImage", true, true, false, StorageFormat::kCompactV2},
                                           SourceCase{"CloudRootLayout", false, true, true, StorageFormat::kCompactV2}),
                         [](const auto& row) { return row.param.name; });

TEST_F(ExportTest, FindsTheCacheOfAContainerisedServer) {
  StartServer({{"containerised", true}});
  DataStoreItem store;
  ASSERT_OK(server_->Admin().GetManagedObjectStore4Tiles(store));
  // Takes the cacheDir that CacheDirectory sets and is then dropped: this service must be found
  // through the store's id and a path within the store. That path ends in the same chosen/place
  // under which the cache is written here.
  JsonObject unused;
  Fill(CacheDirectory(unused, /*in_cloud=*/true) / "chosen/place/Layers");
  server_->CreateMapService(
      "Roads",
      {{"properties", JsonObject{{"cacheStoreId", store.Id()}, {"pathInCachedStore", "/tolvarcache/chosen/place"}}}});
  service_ = "Roads:MapServer";
  ExpectRuns();
  ExpectAllTiles(target_ / "Layers");
}

TEST_F(ExportTest, ABundleThatTheCloudStoreLacksFailsARestRequest) {
  StartServer();
  ServeMap({}, /*in_cloud=*/true);
  ASSERT_OK((source_ / "_alllayers/L02/R0004C0000.bundle").Delete());
  const Outcome outcome = Run({kRest});
  // In a local folder a missing bundle is only reported and the run returns S_OK. From the cloud
  // store, the same gap in REST mode fails the whole request.
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_THAT(outcome.Text(),
              HasSubstr("Unable to obtain the file _alllayers/L02/R0004C0000.bundle from cloud store."));
}

TEST_F(ExportTest, LooseTilesInACloudStoreAreRefusedAtOnce) {
  cache_.storage.format = StorageFormat::kExploded;
  StartServer();
  ServeMap({}, /*in_cloud=*/true);
  EXPECT_THAT(Run().Text(), HasSubstr("Only a compact cache can be exported"));
  // The refusal has to come before any output folder is made.
  EXPECT_THAT(NamesIn(target_), ElementsAre());
}

// Answers for two interfaces at once. A run is handed only an ITrackCancel, so the usage recorder
// has to be found on that same object.
class MeteringTracker final : public ComObject<ITrackCancel, IUsageRecorder> {
 public:
  bool Continue() override { return true; }
  void Cancel() override {}
  HRESULT RecordUsage(int code, std::string_view operation, int64_t, double) override {
    records.push_back(fmt::format("{} {}", code, operation));
    return S_OK;
  }

  std::vector<std::string> records;
};

TEST_F(ExportTest, FetchesBundlesFromAWebTileServer) {
  ScriptedServer web;
  StartServer();
  ServeMap({{"WebTileServerBundleURL", web.Url("/tiles")}, {"WebTileServerAddtionalParameter", "key=7"}});
  // The web server has no answers scripted yet, so the run fails at the first thing it needs, the
  // cache's configuration.
  EXPECT_THAT(Run().Text(), HasSubstr("Unable to download conf.cdi file."));

  // The server keeps the configuration alone.
  const FileSystemPath published = TestFolder() / "web";
  // The copy has to be made before the tiles are deleted, as it is what the web server hands out
  // and what the result is compared with.
  ASSERT_OK(source_.CopyTo(published));
  ASSERT_OK((source_ / "_alllayers").DeleteTree());
  source_ = published;
  std::vector<FileSystemPath> files;
  ASSERT_OK(published.ListFilesRecursively(files));
  for (const FileSystemPath& file : files) {
    // This file is left unscripted, so the export has to manage without it.
    if (file.FileName() == "conf.properties") continue;
    // Cutting off the length of the `published` path leaves the part below it with its leading
    // slash, such as /_alllayers/L00/R0000C0000.bundle, which completes the URL.
    web.On("/tiles/City_Roads/Layers" + file.Text().substr(published.Text().size()), ReadTestFile(file));
  }

  const auto tracker = MakeComObject<MeteringTracker>();
  const Outcome outcome = Run({{"tile_package", true}}, tracker.Get());
  ASSERT_EQ(outcome.hr, S_OK) << outcome.Text();
  EXPECT_THAT(NamesIn(target_), ElementsAre("Layers.tpk"));
  ExpectAllTiles(Unpack(target_ / "Layers.tpk") / "v101/Layers");
  EXPECT_EQ(web.Requests("/tiles/City_Roads/Layers/_alllayers/L00/R0000C0000.bundle").at(0).parameters.at("key"), "7");
  // One record for the whole run, not one for each bundle or level.
  EXPECT_THAT(tracker->records, ElementsAre("5555 ExportTiles"));

  // The box lies beyond the cache's edge at x = 1000. It falls in columns 13 and 14 and rows 0 and
  // 1, so in the bundle of columns 12 to 15 and rows 0 to 3: x from 1200 to 1600, y from 600 to
  // 1000. The web server lacks it, which must count as a missing bundle and not as a broken
  // worker.
  const std::string beyond = Run({{"levels", "3779"}, {"export_extent", Box(1300, 900, 1400, 1000)}}).Text();
  EXPECT_THAT(beyond, HasSubstr("Failed to export cache for 1200.000000 600.000000 1600.000000 1000.000000 at scale"));
  EXPECT_THAT(beyond, ::testing::Not(HasSubstr("Export worker failed.")));
}

class VectorExportTest : public ExportTest {
 protected:
  void ServeVectorTiles(JsonObject properties = {}) {
    const FileSystemPath directory = CacheDirectory(properties, /*in_cloud=*/false);
    Fill(directory / "draft");
    // Changed only after `Fill`, which needs an image format to encode with. The tiles thus remain
    // PNG images, and only the root.json written next calls them PBF; the export is checked for
    // carrying bytes over unchanged.
    cache_.image.format = "PBF";
    UseRootLayout(directory / "VectorCache/City/Base/VectorTileServer");
    server_->CreateService("City/Base", ServiceType::kVectorTileServer, {{"properties", properties}});
    service_ = "City/Base:VectorTileServer";
  }
};

TEST_F(VectorExportTest, WritesACacheOrAPackage) {
  const FileSystemPath local = TestFolder() / "local";
  ASSERT_OK(local.CreateDirectories());
  StartServer(
      {{"properties", JsonObject{{"exportTilesUsingLocalTempFolder", true}, {"localTempFolder", local.Text()}}}});
  ServeVectorTiles();
  EXPECT_EQ(ExpectRuns().answer, "");
  // The cache lies in the target folder itself, not in a subfolder named after the map as with the
  // other services.
  ExpectAllTiles(target_);

  // One triangle lies wholly inside the top left tile of level 2 and the other inside the bottom
  // right one, each 10 units clear of the edges, so exactly two tiles are due.
  const FeatureSet corners{
      {{1, Ring({{10, 910}, {90, 910}, {10, 990}})}, {2, Ring({{910, 10}, {990, 10}, {910, 90}})}}};
  const Outcome outcome = ExpectRuns({{"copy_data_from_server", true},
                                      {"tile_package", true},
                                      {"levels", "3779"},
                                      {"area_of_interest", corners},
                                      {"temp_output_path", "done"}});
  EXPECT_THAT(outcome.answer, ::testing::EndsWith("/City/Base_VectorTileServer/done"));
  const JsonArray files = server_->Get(outcome.answer)["files"].Elements();
  // An ASSERT, since files[0] is read next. The package must also be the only file in the served
  // folder.
  ASSERT_EQ(files.Size(), 1);
  EXPECT_THAT(files[0]["name"].Text(), ::testing::EndsWith(".vtpk"));
  EXPECT_EQ(TilesOf(Unpack(Download(files[0]["url"].Text())) / "p12").size(), 2);
  EXPECT_THAT(NamesIn(local), ElementsAre());
}

// A vector tile export names its folder only once it has its final name: a name that cannot be had leaves the output as
// validation gave it, the service, and names no folder.
TEST_F(VectorExportTest, AFolderThatCannotBeRenamedLeavesTheAnswerUnset) {
  StartServer();
  ServeVectorTiles();
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "package" : "cache");
    const Outcome outcome =
        Run({{"copy_data_from_server", true}, {"tile_package", package}, {"temp_output_path", "../x"}});
    EXPECT_TRUE(outcome.Has(Message::kCannotCreateFolder)) << outcome.Text();
    EXPECT_EQ(outcome.answer, service_);
  }
}

TEST_F(VectorExportTest, KeepsToTheRulesOfRestMode) {
  StartServer();
  // One less than the 105 tiles of all levels. Levels 0 and 2 alone would be 101 and pass, but
  // with the 4 of level 1 between them the count is 105 and too many. Levels 1 and 2 at the end
  // make 104, just at the limit, and are allowed.
  ServeVectorTiles({{"maxExportTilesCount", "104"}});
  EXPECT_EQ(Run({{"export_options", "{}"}}).hr, E_INVALIDARG);
  EXPECT_EQ(Run({{"levels", "5"}}).hr, E_FAIL);
  // The level between the two is exported, and so it counts.
  EXPECT_TRUE(Run({kRest, {"levels", "37795;3779"}}).Has(Message::kTooManyTilesToExport));
  EXPECT_THAT(NamesIn(target_), ElementsAre());
  ExpectRuns({kRest, {"levels", "18897;3779"}});
}

}  // namespace
}  // namespace zandrel
