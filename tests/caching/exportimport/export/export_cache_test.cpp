/*
 * Drives the cache export from end to end through the fixture's `Run` and `ExpectRuns`, and judges
 * it by its result code, its messages, its answer and the files left in `target_`. The usual path
 * is `StartServer`, then a helper that writes the small source cache and registers a service on
 * it, then runs whose values override the fixture's defaults. Where a test runs more than once
 * into one folder, what an earlier run left there matters, so some tests clear it and others keep
 * it to see that it survives. Many checks are made both for a plain run and for one in REST mode.
 */
#include "caching/exportimport/export/export_run.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ExportTest, WritesADatasetInEachStorageFormat) {
  StartServer();
  ServeMap();
  const struct {
    const char* name;
    CacheStorageInfo storage;
    const char* described_as;
  } cases[] = {
      {"Compact", {StorageFormat::kCompact, 128}, "kelmMapCacheStorageModeCompact"},
      {"EXPLODED", {StorageFormat::kExploded}, ""},
      {"kelmMapCacheStorageModeCompactV2", {StorageFormat::kCompactV2, 128}, "kelmMapCacheStorageModeCompactV2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each format starts from nothing, so that the tiles read back cannot come from the pass
    // before. On the first pass the folder is not there yet, and DeleteTree has to report success
    // all the same.
    ASSERT_OK((target_ / "Layers").DeleteTree());
    const Outcome outcome = ExpectRuns({{"storage_format_type", c.name}, {"thread_count", -1}});
    EXPECT_EQ(outcome.answer, service_);
    EXPECT_THAT(outcome.Text(), HasSubstr("Finished:: 100 percent"));
    ExpectAllTiles(target_ / "Layers");

    CacheInfo written;
    ASSERT_OK(CacheUtils::ReadCacheFolder(target_ / "Layers", written));
    EXPECT_EQ(written.storage, c.storage);
    EXPECT_EQ(written.extent, cache_.extent);
    const JsonObject description = ReadJson(target_ / "Layers/mapserver.json");
    EXPECT_EQ(description["resourceInfo"]["cacheInfo"]["storageInfo"]["storageFormat"].Text(), c.described_as);
    // minScale belongs to the coarsest level, whose single tile spans 1000 units, and maxScale to
    // the finest, whose tiles span 100, so the first is ten times the second.
    EXPECT_EQ(description["contents"]["minScale"].AsDouble(), 37795.2);
    EXPECT_EQ(description["contents"]["maxScale"].AsDouble(), 3779.52);
    EXPECT_EQ(description["contents"]["initialExtent"]["xmax"].AsDouble(), 1000);
  }
}

TEST_F(ExportTest, PacksAMapCacheBesideAnotherExport) {
  StartServer();
  ServeMap();
  // A cache folder that no run here writes. The list of names below fails if clearing away what
  // the package was made from takes this folder too.
  ASSERT_OK(WriteCacheSchema(target_ / "Another", cache_));
  const struct {
    const char *format, *package, *cache, *description;
  } cases[] = {
      {"COMPACT", "Layers.tpk", "v101/Layers", "servicedescriptions/mapserver/mapserver.json"},
      {"EXPLODED", "Layers.tpk", "v101/Layers", "servicedescriptions/mapserver/mapserver.json"},
      {"COMPACT_V2", "Layers.tpkx", "", "root.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Both names go, because the pass before may have left a package with the other extension,
    // which the exact list of names below would trip over. Either may be absent, so a failed
    // Delete means nothing.
    for (const char* package : {"Layers.tpk", "Layers.tpkx"}) IgnoreFailure((target_ / package).Delete());
    const Outcome outcome = ExpectRuns({{"storage_format_type", c.format}, {"tile_package", true}});
    EXPECT_THAT(outcome.Text(), HasSubstr(MessageText(Message::kPackageSize, (target_ / c.package).FileSize())));
    // The package alone: what it was made from is gone, and the other export stays.
    EXPECT_THAT(NamesIn(target_), ElementsAre("Another", c.package));
    const FileSystemPath unpacked = Unpack(target_ / c.package);
    ExpectAllTiles(unpacked / c.cache);
    EXPECT_TRUE((unpacked / c.description).IsFile());
  }
}

TEST_F(ExportTest, AnImagePackageLeavesNothingElseAndTakesNothingAway) {
  StartServer();
  ServeImage();
  WriteTestFile("out/notes.txt", "mine");
  for (const char* format : {"COMPACT", "EXPLODED"}) {
    SCOPED_TRACE(format);
    // The second pass meets the package of the first under the same name and must succeed
    // regardless.
    ExpectRuns({{"storage_format_type", format}, {"tile_package", true}});
    EXPECT_THAT(NamesIn(target_), ElementsAre("City_Ortho.tpk", "notes.txt"));
    ExpectAllTiles(Unpack(target_ / "City_Ortho.tpk") / "v101");
  }

  // A cache that was there before stays, though the package's tiles went through it.
  ASSERT_OK((target_ / "City_Ortho.tpk").Delete());
  // The first run leaves City_Ortho as a cache and the second packs with that folder already in
  // place. Clearing up after packing therefore has to tell a folder that was found from one that
  // the run made.
  ExpectRuns();
  ExpectRuns({{"tile_package", true}});
  EXPECT_THAT(NamesIn(target_), ElementsAre("City_Ortho", "City_Ortho.tpk", "notes.txt"));
  ExpectAllTiles(target_ / "City_Ortho");
}

TEST_F(ExportTest, KeepsToTheExtentOrToAllFeaturesOfTheArea) {
  StartServer();
  ServeMap();
  Envelope in_degrees;
  // At level 2 a tile is 100 units wide and rows count down from y = 1000. The box thus reaches
  // columns 3 (350) to 4 (450) and rows 3 (1000 - 650 = 350) to 4 (1000 - 550 = 450), four tiles
  // in all. Passing it in degrees makes the run project it back.
  ASSERT_OK(Project(Box(350, 550, 450, 650), SpatialReference::Wgs84(), in_degrees));
  ExpectRuns({{"levels", "3779"}, {"export_extent", in_degrees}});
  TileSet tiles = TilesOf(target_ / "Layers");
  EXPECT_EQ(tiles.size(), 4);
  EXPECT_TRUE(tiles.contains({2, 3, 3}) && tiles.contains({2, 4, 4}));

  // The left half of the top left tile and of the bottom right one.
  const FeatureSet area{{{1, Ring({{0, 900}, {50, 900}, {50, 1000}, {0, 1000}})},
                         {2, Ring({{900, 0}, {950, 0}, {950, 100}, {900, 100}})}}};
  for (const bool rest : {false, true}) {
    SCOPED_TRACE(rest);
    ASSERT_OK((target_ / "Layers").DeleteTree());
    // Extent and area are given together and the area has to win: the extent would yield the four
    // tiles around the middle, the area yields only the tiles (0, 0) and (9, 9) at opposite
    // corners.
    Values values{{"levels", "3779"}, {"export_extent", in_degrees}, {"area_of_interest", area}};
    if (rest) values.push_back(kRest);
    ExpectRuns(values);
    tiles = TilesOf(target_ / "Layers");
    EXPECT_EQ(tiles.size(), 2);
    for (const int index : {0, 9}) {
      TileImage image;
      ASSERT_OK(DecodeTile(tiles[{2, index, index}], image));
      // Pixel 25 of 100 lies in the half that the area covers and keeps the colour that `Fill`
      // gave the tile. Pixel 75 lies outside: a plain run clips it to transparent, while REST mode
      // hands over the whole tile.
      EXPECT_EQ(image.At(25, 50), MakePixel(200, index * 20, index * 20));
      EXPECT_EQ(AlphaOf(image.At(75, 50)), rest ? 255 : 0);
    }
  }
}

// The left half of the bottom right tile, in degrees, which a shape without a spatial reference is taken to be in.
TEST_F(ExportTest, TakesAnAreaWithoutASpatialReferenceToBeInDegrees) {
  StartServer();
  ServeMap();
  const char* area = R"({"features": [{"geometry": {"rings": [[
      [0.008084837557076, 0.0], [0.008533995199135, 0.0], [0.008533995199135, 0.000898315284087],
      [0.008084837557076, 0.000898315284087], [0.008084837557076, 0.0]]]}}]})";
  // In the cache's own units the ring runs from about 900 to 950 in x and from 0 to 100 in y,
  // which is column 9 and row 9. It merely borders on column 8 and row 8, and such contact adds no
  // tiles for an area.
  ExpectRuns({{"levels", "3779"}, {"area_of_interest", area}});
  const TileSet tiles = TilesOf(target_ / "Layers");
  EXPECT_EQ(tiles.size(), 1);
  EXPECT_TRUE(tiles.contains({2, 9, 9}));
}

// The column and the row of tiles that begin on the far edges of the extent are exported too, though they begin a
// further column and row of bundles.
TEST_F(ExportTest, TakesTheTilesThatTheExtentsFarEdgesTouch) {
  StartServer();
  ServeMap();
  for (const Values& values : {Values{}, Values{kRest}}) {
    ASSERT_OK((target_ / "Layers").DeleteTree());
    Values run = values;
    // The box spans columns 0 to 3 and rows 0 to 3, and its edges x = 400 and y = 600 are where
    // column 4 and row 4 begin. Counting those gives 5 by 5, or 25 tiles; leaving them out would
    // give 16.
    run.insert(run.end(), {{"levels", "3779"}, {"export_extent", Box(0, 600, 400, 1000)}});
    ExpectRuns(run);
    const TileSet tiles = TilesOf(target_ / "Layers");
    EXPECT_EQ(tiles.size(), 25);
    EXPECT_TRUE(tiles.contains({2, 4, 4}) && tiles.contains({2, 0, 4}) && tiles.contains({2, 4, 0}));
    EXPECT_FALSE(tiles.contains({2, 5, 5}));
  }
}

TEST_F(ExportTest, CopiesWholeBundlesAsFilesUnlessTheyAreRecompressed) {
  // The storage and image settings have to be changed before ServeMap, because `Fill` writes the
  // source from `cache_`. At 128 tiles a side, the 10 by 10 tiles of level 2 all fall into one
  // bundle.
  cache_.storage = {StorageFormat::kCompact, 128};
  cache_.image = {.format = "JPEG", .compression_quality = 90};
  StartServer();
  ServeMap();
  // The extent's far edges touch the three bundles beside and below, which the cache lacks. Each is named whole.
  const auto expect_runs = [&](const Values& values) {
    // `ExpectRuns` will not do here, since it rejects any "Failed to export" message and this run
    // must report three. The result is S_OK nonetheless.
    const Outcome outcome = Run(values);
    EXPECT_EQ(outcome.hr, S_OK) << outcome.Text();
    for (const char* missing :
         {"0.000000 -24600.000000 12800.000000 -11800.000000", "12800.000000 -11800.000000 25600.000000 1000.000000",
          "12800.000000 -24600.000000 25600.000000 -11800.000000"}) {
      EXPECT_THAT(outcome.Text(), HasSubstr(fmt::format("Failed to export cache for {} at scale 3779.52\n", missing)));
    }
    EXPECT_THAT(outcome.Text(), Not(HasSubstr("Export worker failed")));
  };
  // No worker would get past this, so it arrives only as a file.
  const Values whole_block{{"levels", "3779"}, {"export_extent", Box(0, -11800, 12800, 1000)}};
  const std::string bundle = "_alllayers/L02/R0000C0000.bundle";
  const std::string intact = ReadTestFile(source_ / bundle);
  ASSERT_OK((source_ / bundle).Write("not a bundle"));
  expect_runs(whole_block);
  EXPECT_EQ(ReadTestFile(target_ / "Layers" / bundle), "not a bundle");
  EXPECT_TRUE((target_ / "Layers" / bundle).WithExtension(".bundlx").IsFile());

  // Recompressing has to decode the tiles, so the readable bundle is put back first. The old
  // output goes too, or its damaged copy could be read again.
  ASSERT_OK((source_ / bundle).Write(intact));
  ASSERT_OK((target_ / "Layers").DeleteTree());
  Values values = whole_block;
  values.emplace_back("export_options", R"({"recompress": true, "recompressQuality": 10})");
  expect_runs(values);
  const TileSet tiles = TilesOf(target_ / "Layers");
  // This is an ASSERT because `at` below throws if the tile is missing. The bytes must differ from
  // the source, which was written at quality 90 and is now compressed again at 10.
  ASSERT_EQ(tiles.size(), 100);
  EXPECT_NE(tiles.at({2, 5, 5}), TilesOf(source_).at({2, 5, 5}));
}

TEST_F(ExportTest, ReportsMissingAndDamagedBundlesAndGoesOn) {
  StartServer();
  ServeMap();
  // Bundles here are 4 tiles, or 400 units, a side. The deleted one holds rows and columns 0 to 3,
  // 16 tiles. The damaged one starts at row and column 8, and as the level ends at 9 it holds only
  // 4 tiles, though the message names its full extent, down to y = -200 and out to x = 1200.
  ASSERT_OK((source_ / "_alllayers/L02/R0000C0000.bundle").Delete());
  ASSERT_OK((source_ / "_alllayers/L02/R0008C0008.bundle").Write("damaged"));
  for (const Values& values : {Values{}, Values{kRest}}) {
    ASSERT_OK((target_ / "Layers").DeleteTree());
    const Outcome outcome = Run(values);
    EXPECT_EQ(outcome.hr, S_OK) << outcome.Text();
    EXPECT_THAT(outcome.Text(),
                HasSubstr("Failed to export cache for 0.000000 600.000000 400.000000 1000.000000 at scale 3779.52\n"));
    EXPECT_THAT(
        outcome.Text(),
        HasSubstr("Failed to export cache for 800.000000 -200.000000 1200.000000 200.000000 at scale 3779.52\n"));
    // 105 tiles less 16 and 4 leaves 85: neither bundle may cost the run anything beyond its own
    // tiles.
    EXPECT_EQ(TilesOf(target_ / "Layers").size(), 105 - 16 - 4);
  }
}

TEST_F(ExportTest, StartsFromTheCachesOwnDescription) {
  StartServer();
  ServeMap();
  const FileSystemPath own = source_.Parent() / "mapserver.json";
  const Values values{kRest, {"levels", "37795"}};
  // The extent is deliberately not that of the cache, whose xmax is 1000. Reading 9 back shows
  // that a value found in the description is kept and not worked out anew.
  ASSERT_OK(own.Write(R"({"contents": {"mine": 1, "initialExtent": {"xmin": 1, "ymin": 1, "xmax": 9, "ymax": 9}}})"));
  ExpectRuns(values);
  const JsonObject kept = ReadJson(target_ / "Layers/mapserver.json");
  EXPECT_EQ(kept["contents"]["mine"].AsInt(), 1);
  EXPECT_EQ(kept["contents"]["initialExtent"]["xmax"].AsInt(), 9);

  // With nothing in the description to keep, the contents have to be filled in from the cache,
  // mapName among them.
  ASSERT_OK(own.Write("{}"));
  ExpectRuns(values);
  EXPECT_EQ(ReadJson(target_ / "Layers/mapserver.json")["contents"]["mapName"].Text(), "Layers");

  // A description that cannot be parsed fails the run. It is not treated like an empty one.
  ASSERT_OK(own.Write("damaged"));
  EXPECT_EQ(Run(values).hr, E_FAIL);
}

TEST_F(ExportTest, RefusesWhatItCannotExport) {
  StartServer();
  ServeMap({{"exportTilesAllowed", "false"}});
  server_->CreateMapService("Plain");
  const struct {
    Values values;
    std::string told;
  } cases[] = {
      {{{"service_url", "Plain:MapServer"}}, MessageText(Message::kServiceNotCached)},
      {{{"target_cache", (target_ / "absent").Text()}}, MessageText(Message::kTargetCacheMissing)},
      {{{"target_cache", source_.Parent().Text()}}, "the service's own cache"},
      {{{"levels", "5"}}, "Tiles may not be present at scale = 5"},
      {{{"area_of_interest", FeatureSet::Of({})}}, "Incorrect input geometry."},
      {{{"export_options", "{"}}, "JSON"},
      {{kRest}, MessageText(Message::kExportTilesNotAllowed, service_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    // Only the last row asks for REST mode, so it alone is to be told of the withheld permission.
    // The others must fail over their own value, with the fixture's defaults for the rest.
    const Outcome outcome = Run(c.values);
    EXPECT_TRUE(FAILED(outcome.hr));
    EXPECT_THAT(outcome.Text(), HasSubstr(c.told));
    // A refusal has to come before anything is written. As the rows share one target folder, a
    // leftover would also show up in each row after it.
    EXPECT_THAT(NamesIn(target_), ElementsAre());
  }
}

TEST_F(ExportTest, RestModeKeepsToTheLimitAndEstimates) {
  StartServer();
  // The whole cache has 105 tiles and is over the limit of 50. The triangle further down covers
  // half of level 2, 50 tiles by area, yet it touches 55: 45 whole ones and 10 cut by its long
  // side. That run must pass, so the limit is not held against every tile touched.
  ServeMap({{"maxExportTilesCount", "50"}});
  EXPECT_THAT(Run({kRest}).Text(), HasSubstr(MessageText(Message::kTooManyTilesToExport, 105, 50, service_)));
  // Half of the extent of a hundred tiles.
  ExpectRuns({kRest, {"levels", "3779"}, {"area_of_interest", FeatureSet::Of(Ring({{0, 0}, {1000, 0}, {0, 1000}}))}});

  // Adds up the tiles of levels 0 and 1, 1 + 4 = 5, which is the count the estimate must give.
  // Level 99 does not exist and is passed over, and two fixed amounts come on top of the bytes.
  int64_t bytes = 0;
  for (const auto& [place, tile] : TilesOf(source_)) bytes += std::get<0>(place) < 2 ? std::ssize(tile) : 0;
  const Outcome outcome =
      ExpectRuns({{"levels", "0,1,99"},
                  {"copy_data_from_server", true},
                  {"tile_package", true},
                  {"export_options",
                   R"({"requestMode": "REST", "requestType": "EstimateExportTilesSize", "exportBy": "levelid"})"}});
  EXPECT_EQ(outcome.answer, fmt::format(R"({{"totalSize":{},"totalTilesToExport":5}})", bytes + 15360 + 102400));
}

TEST_F(ExportTest, RestModeNeedsTheOwnersPermissionAndLimit) {
  StartServer();
  const struct {
    const char* name;
    JsonObject properties;
    const char* told;
  } cases[] = {
      {"Unclear", {{"exportTilesAllowed", "perhaps"}}, "\"exportTilesAllowed\" has a value of the wrong kind"},
      {"Unbounded", {{"maxExportTilesCount", "many"}}, "\"maxExportTilesCount\" has a value of the wrong kind"},
      {"Closed", {{"maxExportTilesCount", "0"}}, "has no valid limit of tiles to export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject properties = c.properties;
    if (!properties.Has("exportTilesAllowed")) properties.Set("exportTilesAllowed", "true");
    // CacheDirectory writes cacheDir into `properties`, so this has to come before the service is
    // created from them. `Run` then picks the service up from `service_`.
    Fill(CacheDirectory(properties, /*in_cloud=*/false) / c.name / "Layers");
    server_->CreateMapService(c.name, {{"properties", properties}});
    service_ = std::string(c.name) + ":MapServer";
    const Outcome outcome = Run({kRest});
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_THAT(outcome.Text(), HasSubstr(c.told));
    EXPECT_THAT(NamesIn(target_), ElementsAre());
  }
}

TEST_F(ExportTest, APackageBuiltLocallyIsServedUnderItsFinalName) {
  const FileSystemPath local = TestFolder() / "local";
  ASSERT_OK(local.CreateDirectories());
  StartServer(
      {{"properties", JsonObject{{"exportTilesUsingLocalTempFolder", true}, {"localTempFolder", local.Text()}}}});
  ServeMap();
  // The job takes its arguments by position, in the order that `Run` uses for its defaults. The
  // last is the name that the output folder should end up with.
  const JobOutcome job = server_->RunJob("CachingControllers", "ExportCache",
                                         {service_, {}, "COMPACT_V2", true, 2, true, {}, "37795-3779", {}, {}, "done"});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  const std::string url = ToText(job.results.at(0));
  EXPECT_THAT(url, ::testing::EndsWith("/City/Roads_MapServer/done"));
  ExpectAllTiles(Unpack(Download(url + "/Layers.tpkx")));
  // The local folder was only a workplace, and nothing may stay in it once the package has moved
  // to where it is served.
  EXPECT_THAT(NamesIn(local), ElementsAre());

  // A name that cannot be had is told once, and the answer stays the folder's URL under its first name.
  for (const char* name : {"done", "..\\escaped", "../x", "a/b"}) {
    for (const bool package : {false, true}) {
      SCOPED_TRACE(std::string(name) + (package ? " package" : ""));
      const Outcome outcome =
          Run({kRest, {"copy_data_from_server", true}, {"tile_package", package}, {"temp_output_path", name}});
      // Codes are collected, not searched for in the text, so that a second error or a repeated
      // one fails the test as well.
      std::vector<int> errors;
      for (const GPMessage& message : outcome.messages) {
        if (message.IsError()) errors.push_back(message.code);
      }
      EXPECT_THAT(errors, ElementsAre(static_cast<int>(Message::kCannotCreateFolder))) << outcome.Text();
      EXPECT_THAT(outcome.answer, ::testing::MatchesRegex(".*/City/Roads_MapServer/_tvxLMapCacheL[0-9A-F]{4}"));
    }
  }
}

TEST_F(ExportTest, ServesEachExportFromAFolderOfItsOwn) {
  StartServer();
  ServeMap();
  std::vector<std::string> names;
  for (int run = 0; run < 2; ++run) {
    const Outcome outcome = ExpectRuns({kRest, {"copy_data_from_server", true}, {"levels", "37795"}});
    EXPECT_THAT(outcome.answer, ::testing::MatchesRegex(".*/City/Roads_MapServer/_tvxLMapCacheL[0-9A-F]{4}"));
    names.push_back(FileSystemPath(outcome.answer).FileName());
    EXPECT_EQ(server_->Get(outcome.answer + "/Layers")["folders"].Elements().Size(), 1) << outcome.answer;
  }
  EXPECT_NE(names[0], names[1]);
}

// Lets the run start, and cancels it at the next question.
class LateCancel final : public ComObject<ITrackCancel> {
 public:
  // `exchange` returns the old flag: false on the first call, which makes the answer true, and
  // true from then on, which makes it false for good.
  bool Continue() override { return !std::exchange(started_, true); }
  void Cancel() override {}

 private:
  bool started_ = false;
};

TEST_F(ExportTest, ACancelledRunMakesNoPackage) {
  StartServer();
  ServeMap();
  for (Values values : {Values{kRest}, Values{}}) {
    values.emplace_back("tile_package", true);
    // Each run needs a fresh LateCancel, since one that has been asked before would stop the run
    // at its first question. The temporary lives until the end of the statement, and so outlasts
    // the run.
    EXPECT_EQ(Run(values, MakeComObject<LateCancel>().Get()).hr, E_ABORT);
    EXPECT_FALSE((target_ / "Layers.tpk").Exists());
  }
}

}  // namespace
}  // namespace zandrel
