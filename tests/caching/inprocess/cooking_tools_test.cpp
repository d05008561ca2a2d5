/*
 * Runs the tools that generate and update a map service's cache, from their parameters to the
 * tiles on disk. Tests build a run with Generate or Prepare, execute it, and compare message
 * codes, parameter values and tiles with what is expected. A run raises the service's usage
 * timeout while it works, so tests of success, failure and cancelling check that the service is
 * back as it was. The last two tests stay with validation and cook nothing.
 */
#include "caching/inprocess/validation/generate_validation.h"
#include "cooking_site.h"
#include "platform/framework/settings/registry.h"
#include "platform/tiles/scheme/cache_info_xml.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CookingTools : public CookingSite {
 protected:
  // Tiles of 26,458 m and 6,615 m: 2 by 2 and 7 by 7 over the sample data.
  static constexpr size_t kTileCount = 4 + 49;
  // The defaults go in front, so a caller's value of the same name is set later and wins:
  // {"levels", "100"} replaces both scales. The finer scale needs 7 tiles a side because 40,000 /
  // 6,615 is just over 6.
  static ToolRun Generate(Values values, GPMessageListener listener = {}) {
    values.insert(values.begin(),
                  {{"levels", "500000;2000000"}, {"tile_width", 50}, {"tile_height", 50}, {"tile_origin", "0 40000"}});
    return Prepare("GenerateMapServerCache", values, std::move(listener));
  }

  static void SetTileLimit(int tiles) {
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "TileCount", tiles));
  }

  // 600 is the timeout that the service has outside a run; the tools put 3,000,000 in its place
  // while they work.
  void ExpectServiceAsItWas() const {
    ServiceStatus status;
    EXPECT_OK(server_.Admin().GetConfigurationStatus(kService, ServiceType::kMapServer, status));
    EXPECT_TRUE(status.started);
    EXPECT_EQ(Configuration().UsageTimeout(), 600);
  }
};

TEST_F(CookingTools, TheRequiredValuesOnTheCommandLineGiveAServedCache) {
  const ToolOutcome generated = server_.RunInside(
      "GenerateMapServerCache", {"server_name=localhost", "object_name=City/Town", "num_of_scales=2"});
  ASSERT_TRUE(generated.Succeeded()) << generated.Messages();
  // 40 km on two tiles of 256 pixels is 1:295,276.
  EXPECT_EQ(generated.Parameter("levels"), "500000;250000");
  EXPECT_EQ(generated.Parameter("thread_count"), "3");
  EXPECT_EQ(generated.Output("out_object_name"), kService);
  ExpectServiceAsItWas();

  const Tiles tiles = ReadTiles(CacheFolder());
  ASSERT_THAT(tiles, ::testing::Not(IsEmpty()));
  // The map is sorted by level, row and column, so this is the first tile of the lowest level that
  // has any.
  const auto [level, row, column] = tiles.begin()->first;
  std::string served;
  ASSERT_OK(server_.Rest().GetBytes(fmt::format("{}/tile/{}/{}/{}", url_, level, row, column), served));
  EXPECT_EQ(served, tiles.begin()->second);

  // With one level gone, a run for empty tiles has to cook that level again. Equal maps show that
  // the new tiles match the old byte for byte.
  ASSERT_OK(CacheUtils::GetLevelFolder(CacheFolder(), 1).DeleteTree());
  const ToolOutcome updated = server_.RunInside(
      "UpdateMapServerCache", {"server_name=localhost", "object_name=City/Town", "update_mode=Recreate Empty Tiles"});
  ASSERT_TRUE(updated.Succeeded()) << updated.Messages();
  EXPECT_TRUE(ReadTiles(CacheFolder()) == tiles);
  ExpectServiceAsItWas();
}

TEST_F(CookingTools, ValuesThatAreGivenTogetherAllHold) {
  const FileSystemPath directory = TestFolder() / "elsewhere";
  ToolRun run = Generate({{"data_frame", "Layers"},
                          {"out_folder", directory.Text() + '/'},
                          {"tiling_scheme_type", "NEW"},
                          {"scales_type", "CUSTOM"},
                          {"num_of_scales", 2},
                          {"dpi", 192},
                          {"map_or_layers", "FUSED"},
                          {"thread_count", 5},
                          {"Antialiasing", "ANTIALIASING"},
                          {"cache_format", "JPEG"},
                          {"tile_compression_quality", 40}});
  ASSERT_OK(run.Execute());
  // 86062 comes when the run starts without a cache. The second run below finds one in the folder
  // and goes without that code.
  EXPECT_THAT(Codes(run), ElementsAre(86062, 86034, 86010));
  EXPECT_EQ(ValueOf(run, "thread_count"), "5");
  EXPECT_EQ(Configuration().Property("SOMCacheDir"), directory.Text());

  CacheInfo cache;
  ASSERT_OK(CacheUtils::ReadCacheFolder(directory / "City_Town/Layers", cache));
  // Scales are kept from the largest down, though Generate names 500000 first.
  EXPECT_THAT(cache.tiling.Scales(), ElementsAre(2'000'000, 500'000));
  EXPECT_EQ(cache.tiling.origin, (Point{0, 40000}));
  EXPECT_EQ(cache.tiling.dpi, 192);
  EXPECT_EQ(cache.image, (TileImageInfo{.format = "JPEG", .compression_quality = 40, .antialiasing = true}));

  // No format is given here, so JPEG can come only from the cache that the first run left.
  ToolRun again = Generate({{"out_folder", directory.Text() + '/'}});
  ASSERT_OK(again.Execute());
  EXPECT_THAT(Codes(again), ElementsAre(86034, 86010));
  EXPECT_EQ(ValueOf(again, "cache_format"), "JPEG");
}

// A limit makes the blocks smaller, which may move a pixel on their edges. So only runs with one limit are compared.
TEST_F(CookingTools, OneThreadAndEightGiveTheSameTilesWithAndWithoutATileLimit) {
  for (const int limit : {0, 4}) {
    SCOPED_TRACE(limit);
    SetTileLimit(limit);
    // Each run has to start from nothing, or the comparison could pass on tiles that an earlier
    // run cooked.
    ASSERT_OK(CacheFolder().DeleteTree());
    ASSERT_OK(Generate({{"thread_count", 1}}).Execute());
    const Tiles expected = ReadTiles(CacheFolder());
    EXPECT_EQ(expected.size(), kTileCount);

    ASSERT_OK(CacheFolder().DeleteTree());
    ASSERT_OK(Generate({{"thread_count", 8}}).Execute());
    EXPECT_TRUE(ReadTiles(CacheFolder()) == expected);
  }
}

TEST_F(CookingTools, LayersLargerThanTheTileLimitAreEachCookedOnceAndCanBeUpdated) {
  // The 7 by 7 level has 49 tiles, more than the limit of 25, so one block cannot hold it. Each
  // layer must still end with all 53 tiles.
  SetTileLimit(25);
  ASSERT_OK(Generate({{"map_or_layers", "MULTI_LAYER"}, {"Layer", "wells;Parcels"}, {"thread_count", 1}}).Execute());
  const Tiles parcels = ReadTiles(CacheFolder(), "Parcels");
  EXPECT_EQ(parcels.size(), kTileCount);
  EXPECT_EQ(ReadTiles(CacheFolder(), "Wells").size(), kTileCount);
  EXPECT_THAT(ReadTiles(CacheFolder()), IsEmpty());

  ASSERT_OK((CacheFolder() / "Parcels/L01").DeleteTree());
  // Names no layer or scale: both come from the cache, with "wells" now spelled as in the map.
  // Roads is in the map but not in the cache, so the update must not start it.
  ToolRun update = Prepare("UpdateMapServerCache", {{"data_frame", "Layers"}, {"update_mode", "recreate all tiles"}});
  ASSERT_OK(update.Execute());
  EXPECT_EQ(ValueOf(update, "Layer"), "Wells;Parcels");
  EXPECT_EQ(ValueOf(update, "levels"), "2000000;500000");
  EXPECT_TRUE(ReadTiles(CacheFolder(), "Parcels") == parcels);
  EXPECT_FALSE((CacheFolder() / "Roads").Exists());
}

TEST_F(CookingTools, AnUpdateKeepsToItsScalesExtentAndMode) {
  WriteEmptyCache({.format = "PNG32", .antialiasing = true});
  const TileStore level(CacheUtils::GetLevelFolder(CacheFolder(), 1), {.packet_size = 4}, "PNG32");
  // "old" is no image, so the bytes tell whether the tile was cooked again.
  ASSERT_OK(level.Write(std::vector<Tile>{{0, 0, "old"}}));

  // Both modes work on the same cache, and keeping has to be tried first, because the second mode
  // overwrites the tile.
  for (const auto& [mode, keeps] : {std::pair("Recreate Empty Tiles", true), {"Recreate All Tiles", false}}) {
    SCOPED_TRACE(mode);
    ToolRun run =
        Prepare("UpdateMapServerCache",
                {{"levels", "375000"}, {"constraining_extent", "0 35000 10000 40000"}, {"update_mode", mode}});
    ASSERT_OK(run.Execute());
    EXPECT_THAT(Codes(run), ElementsAre(86011));
    EXPECT_EQ(ValueOf(run, "Antialiasing"), "Antialiasing");
    const Tiles tiles = ReadTiles(CacheFolder());
    // Tiles of this level are 5,000 m. The extent is two of them wide and one high, and the
    // neighbours that only touch its edge stay out.
    EXPECT_EQ(tiles.size(), 2U);
    EXPECT_EQ(tiles.at({1, 0, 0}) == "old", keeps);
  }
}

// The generating tool tells the outcome before it restores the service, the updating one after.
TEST_F(CookingTools, FailedWorkersFailTheRunAndTheServiceIsRestored) {
  int limit_when_told = 0;
  const auto note_limit = [&](int, const GPMessage& message) {
    if (message.code == 569) limit_when_told = Configuration().UsageTimeout();
  };
  // The missing layer is found by the workers, not before them: their complaint is in the server's
  // log.
  ToolRun generate = Generate({{"map_or_layers", "MULTI_LAYER"}, {"Layer", "Rivers"}}, note_limit);
  EXPECT_EQ(generate.Execute(), E_FAIL);
  EXPECT_THAT(Codes(generate), ElementsAre(86062, 569));
  EXPECT_EQ(limit_when_told, 3'000'000);
  EXPECT_THAT(server_.Log(), HasSubstr("has no layer 'Rivers'"));
  ExpectServiceAsItWas();

  // The scheme has scales 2,000,000 and 500,000 but not 1,000, so the update has no level to work
  // on.
  ToolRun update =
      Prepare("UpdateMapServerCache", {{"levels", "1000"}, {"update_mode", "Recreate All Tiles"}}, note_limit);
  EXPECT_EQ(update.Execute(), E_FAIL);
  EXPECT_THAT(Codes(update), ElementsAre(86011, 569));
  EXPECT_EQ(limit_when_told, 600);
  ExpectServiceAsItWas();
}

TEST_F(CookingTools, WhenOneWorkerFailsTheOthersFinishAndTheRunSaysWhy) {
  WriteEmptyCache();
  // A file under the folder's name keeps level 0 from being written, while level 1 can still be
  // cooked. That gives 564, where the runs above with nothing to cook gave 569.
  const FileSystemPath blocked = CacheUtils::GetLevelFolder(CacheFolder(), 0);
  ASSERT_OK(blocked.Parent().CreateDirectories());
  ASSERT_OK(blocked.Write("a file in the place of the level's folder"));

  std::string told;
  ToolRun run = Prepare("UpdateMapServerCache", {{"update_mode", "Recreate All Tiles"}, {"thread_count", 2}},
                        [&](int, const GPMessage& message) { told += message.text; });
  EXPECT_EQ(run.Execute(), E_FAIL);
  EXPECT_THAT(Codes(run), ElementsAre(86011, 564));
  EXPECT_THAT(told, HasSubstr(blocked.Text()));
  ExpectServiceAsItWas();
}

TEST_F(CookingTools, AGeneratedCacheWithAFailedWorkerIsToldAndFails) {
  const FileSystemPath blocked = CacheUtils::GetLevelFolder(CacheFolder(), 0);
  ASSERT_OK(blocked.Parent().CreateDirectories());
  ASSERT_OK(blocked.Write("a file in the place of the level's folder"));

  ToolRun run = Generate({{"thread_count", 2}});
  EXPECT_EQ(run.Execute(), E_FAIL);
  // Unlike the failed update above, this run still goes on to 86034 and 86010 after the 564, yet
  // returns E_FAIL.
  EXPECT_THAT(Codes(run), ElementsAre(86062, 564, 86034, 86010));
  // Depending on timing, the run ends with the other level whole or with none of its tiles.
  EXPECT_THAT(ReadTiles(CacheFolder()).size(), ::testing::AnyOf(0U, 49U));
  ExpectServiceAsItWas();
}

// The listener cancels on the first message, so the test needs no timer, and it reads the timeout
// just before. At 1:100 a tile of 50 pixels is 1.32 m wide, some 30,000 to a side, so the run
// cannot finish first.
TEST_F(CookingTools, ACancelStopsTheWorkersAndRestoresTheService) {
  const ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  int limit_during_run = 0;
  // Some 900 million tiles.
  ToolRun run = Generate({{"levels", "100"}}, [&](int, const GPMessage& message) {
    if (message.code != 86062) return;
    limit_during_run = Configuration().UsageTimeout();
    cancel->Cancel();
  });
  EXPECT_EQ(run.Execute(cancel.Get()), E_ABORT);
  EXPECT_THAT(Codes(run), ElementsAre(86062, 571));
  EXPECT_EQ(limit_during_run, 3'000'000);
  ExpectServiceAsItWas();
}

TEST_F(CookingTools, APredefinedSchemeFillsTheTilingParameters) {
  WriteEmptyCache();
  const FileSystemPath scheme = WriteTestFile("scheme.xml", ReadTestFile(CacheFolder() / "conf.xml"));
  // Built with Prepare, as Generate would add levels and tile sizes of its own beside the scheme.
  ToolRun run =
      Prepare("GenerateMapServerCache", {{"tiling_scheme_type", "PREDEFINED"}, {"tiling_schema", scheme.Text()}});
  ASSERT_OK(run.Execute());
  EXPECT_EQ(ValueOf(run, "levels"), "1500000;375000");
  EXPECT_EQ(ValueOf(run, "tile_width"), "50");
  EXPECT_FALSE(run.FindParameter("dpi")->Info().enabled);
  EXPECT_EQ(ReadTiles(CacheFolder()).size(), 4U + 64);
}

TEST_F(CookingTools, ValidationMarksWhatIsWrong) {
  const std::string in_degrees = (TestFolder() / "degrees.xml").Text();
  const TileCacheInfo degrees{.spatial_reference = SpatialReference::Wgs84(), .lods = {{0, 1000, 1}}};
  WriteTestFile("degrees.xml", ToXml(degrees).ToString());
  const struct {
    Values values;
    const char* parameter;
    int code;
  } cases[] = {
      {{{"server_name", "elsewhere.invalid"}}, "server_name", 710},
      {{{"server_name", ""}}, "server_name", 703},
      {{{"object_name", "Nothing"}}, "object_name", 683},
      {{{"data_frame", "Nothing"}}, "data_frame", 692},
      {{{"num_of_scales", 41}}, "num_of_scales", 693},
      {{{"levels", "1000;500;1000"}}, "levels", 1007},
      {{{"map_or_layers", "MULTI_LAYER"}, {"Layer", ""}}, "Layer", 679},
      {{{"map_or_layers", "MULTI_LAYER"}, {"Layer", "Roads A;roads_a"}}, "Layer", 691},
      {{{"map_or_layers", "MULTI_LAYER"}, {"cache_format", "JPEG"}}, "cache_format", 701},
      {{{"cache_format", "JPEG"}, {"tile_compression_quality", 150}}, "tile_compression_quality", 697},
      {{{"thread_count", 0}}, "thread_count", 694},
      {{{"out_folder", ""}}, "out_folder", 695},
      {{{"tiling_schema", "missing.xml"}}, "tiling_schema", 712},
      {{{"tiling_schema", WriteTestFile("other.xml", "<Other/>").Text()}}, "tiling_schema", 713},
      {{{"tiling_schema", in_degrees}}, "tiling_schema", 707},
  };
  const auto expect_mark = [](ToolRun run, const char* parameter, int code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(run.Validate(), E_FAIL);
    // Stays 0 when no message points at the parameter, so a missing mark fails the comparison. Of
    // several marks the last counts.
    int found = 0;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.parameter && run.Parameters()[*message.parameter]->Info().name == parameter) found = message.code;
    }
    EXPECT_EQ(found, code);
  };
  for (const auto& c : cases) expect_mark(Generate(c.values), c.parameter, c.code);
  EXPECT_EQ(Generate({{"levels", "1000;-250"}}).Validate(), E_INVALIDARG);
  // Has to follow the cases above, which run without a cache. Once one exists, its PNG32 is what
  // PNG8 conflicts with.
  WriteEmptyCache();
  expect_mark(Generate({{"cache_format", "PNG8"}}), "cache_format", 708);
}

TEST_F(CookingTools, ADialogIsFilledStepByStep) {
  // Stopped services are not offered: the choices below list only the running one.
  server_.CreateMapService("Stopped", {{"configuredState", "STOPPED"}});
  ComPtr<IGPFunction> tool;
  ASSERT_OK(CreateTool("GenerateMapServerCache", tool));
  ToolRun run(tool);
  // Validates after each single value, as a dialog would, while later ones are still missing. What
  // validation derives goes back into the run's values, where ValueOf reads it.
  const auto change = [&](const char* name, const GPData& value) {
    ComPtr<IGPMessages> messages;
    EXPECT_OK(run.Set(name, value));
    EXPECT_OK(tool->Validate(run.Values(), run.Environment(), messages));
  };

  change("server_name", "localhost");
  EXPECT_THAT(run.FindParameter("object_name")->Info().domain.choices, ElementsAre(GPData(kService)));
  change("object_name", kService);
  EXPECT_EQ(ValueOf(run, "data_frame"), "Layers");
  EXPECT_EQ(ValueOf(run, "Layer"), "Wells;Roads;Parcels");
  change("thread_count", 10);
  EXPECT_EQ(ValueOf(run, "thread_count"), "3");
  // Asking for 40 gives 13, as the series ends at 125. After 125000 it goes on with 64000, not
  // with the exact half of 62500.
  change("num_of_scales", 40);
  EXPECT_EQ(ValueOf(run, "levels"), "500000;250000;125000;64000;32000;16000;8000;4000;2000;1000;500;250;125");
  change("cache_format", "JPEG");
  EXPECT_EQ(ValueOf(run, "tile_compression_quality"), "75");
  change("cache_format", "PNG8");
  EXPECT_EQ(ValueOf(run, "tile_compression_quality"), "0");
}

}  // namespace
}  // namespace zandrel
