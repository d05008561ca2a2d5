/*
 * Covers a cache folder on disk: names of bundles and service folders, the configuration in its
 * old and new layout, changes of scale, and stored sizes. Tests write a small cache or edit its
 * configuration as text, then read it back through the same functions that other code would use.
 * The scale tests put a distinct text into each level, so FirstTiles shows where each tile has
 * ended up.
 */
#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/stored_size.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace CacheUtils;
using ::testing::ElementsAre;

// Writes the tile at row 0, column 0, the one that FirstTiles looks at.
void PutTile(int level, const std::string& bytes) {
  ASSERT_OK(TileStore(GetLevelFolder(TestFolder(), level), SmallCache()).Write(std::vector<Tile>{{0, 0, bytes}}));
}

// The first tile of each level of the cache.
std::vector<std::string> FirstTiles() {
  // The levels come from the configuration on disk and not from SmallCache, because the tests
  // change them.
  CacheInfo cache;
  EXPECT_OK(ReadCacheFolder(TestFolder(), cache));
  std::vector<std::string> tiles;
  for (const LODInfo& lod : cache.tiling.lods) {
    EXPECT_OK(TileStore(GetLevelFolder(TestFolder(), lod.level), cache).Read(0, 0, tiles.emplace_back()));
  }
  return tiles;
}

TEST(CacheLayout, NamesBundlesAndReadsTheNamesBack) {
  // Row and column are written in hexadecimal with at least four digits; a longer number such as
  // 1c000 is not cut.
  EXPECT_EQ(GetBlocksFileName(0xc80, 0x1c000), "R0c80C1c000.bundle");
  for (const char* name : {"R0c80C1c000.bundle", "R0c80C1c000"}) {
    int row = 0;
    int column = 0;
    ASSERT_OK(GetBundleCoords(name, row, column));
    EXPECT_EQ(std::pair(row, column), std::pair(0xc80, 0x1c000));
  }
  // No digits, a negative row, a wrong extension, and a row too large for an int.
  for (const char* name : {"", "RC", "R-1C0", "R0C0.bundlx", "RffffffffC0"}) {
    int index = 0;
    EXPECT_EQ(GetBundleCoords(name, index, index), E_INVALIDARG) << name;
  }
}

TEST(CacheLayout, PlacesServicesInsideTheCacheDirectory) {
  FileSystemPath folder;
  // A map service has the slash in its name replaced, while an image service keeps the folder and
  // gets a suffix. A name with ".." would lead out of the cache directory and is refused.
  ASSERT_OK(GetServiceCacheFolder("/cache", "Roads/Streets", false, folder));
  EXPECT_EQ(folder, "/cache/Roads_Streets");
  ASSERT_OK(GetServiceCacheFolder("/cache", "Imagery/Ortho", true, folder));
  EXPECT_EQ(folder, "/cache/Imagery/Ortho_ImageServer");
  EXPECT_EQ(GetServiceCacheFolder("/cache", "../Ortho", true, folder), E_INVALIDARG);
  EXPECT_EQ(ComputeCacheURL4WebTileServer("http://h/c/", "", "a/My Map"), "http://h/c/a/My%20Map");
}

TEST(CacheLayout, OnlyLevelsWithFilesCount) {
  int min = 0;
  int max = 0;
  ASSERT_OK(QueryMinMaxLOD(TestFolder(), min, max));
  EXPECT_EQ(std::pair(min, max), std::pair(-1, -1));

  // Level 0 has only an empty folder and must not count, nor must the name with further text after
  // its digits. Levels compare as numbers: as text, L100 would come before L11.
  ASSERT_OK((TestFolder() / "_alllayers/L00/R00000000").CreateDirectories());
  for (const char* file : {"L11/R0/C0.png", "L100/a.bundle", "L01§§§ren/a.bundle"}) {
    WriteTestFile(std::string("_alllayers/") + file, "x");
  }
  ASSERT_OK(QueryMinMaxLOD(TestFolder(), min, max));
  EXPECT_EQ(std::pair(min, max), std::pair(11, 100));
}

TEST(CacheConfiguration, SurvivesBothLayouts) {
  CacheInfo cache = SmallCache(StorageFormat::kCompact);
  cache.image = {.format = "LERC", .lerc_error = 0.1, .antialiasing = true};
  cache.properties = {{"pixelType", "F32"}, {"statistics", JsonObject{{"min", -1.5}}}};
  const FileSystemPath package =
      WriteTestFile("new/root.json", JSONSerializerCarto::QueryJSONCacheInfo(cache).ToString());
  // The plain copy doesn't take the root.json layout. The second one does, and writes the
  // configuration that is read from "old" below.
  EXPECT_TRUE(FAILED(CopyCacheInfo(package.Parent(), TestFolder() / "old", cache.storage)));
  ASSERT_OK(CopyCacheInfoForTPK2(package.Parent(), TestFolder() / "old", cache.storage));

  for (const char* folder : {"new", "old"}) {
    SCOPED_TRACE(folder);
    CacheInfo read;
    ASSERT_OK(ReadCacheFolder(TestFolder() / folder, read));
    EXPECT_EQ(read.tiling, cache.tiling);
    EXPECT_EQ(read.image, cache.image);
    EXPECT_EQ(read.storage, cache.storage);
    EXPECT_EQ(read.extent, cache.extent);
    EXPECT_EQ(read.properties.ToJson().ToString(), R"({"pixelType":"F32","statistics":{"min":-1.5}})");
  }
}

TEST(CacheConfiguration, RefusesWhatTilesCannotBeLaidOutBy) {
  const FileSystemPath conf_xml = TestFolder() / "conf.xml";
  ASSERT_OK(WriteCacheInfo(conf_xml, SmallCache()));
  const std::string sound = ReadTestFile(conf_xml);
  // Each pair spoils one value. The edit of LevelID gives two levels the number 0.
  const std::pair<const char*, const char*> edits[] = {
      {"<TileCols>100", "<TileCols>0"},       {"<Resolution>5", "<Resolution>-5"},
      {"<LevelID>1", "<LevelID>0"},           {"compactV2", "loose"},
      {"<PacketSize>4", "<PacketSize>99999"}, {"<DPI>96", "<DPI>many"},
      {"TileCacheInfo", "SomethingElse"}};
  CacheInfo read;
  for (const auto& [from, to] : edits) {
    // Every edit starts again from the sound text, so each error is tested alone.
    ASSERT_OK(conf_xml.Write(ReplaceAll(sound, from, to)));
    EXPECT_EQ(ReadCacheConfiguration(conf_xml, read), E_INVALIDARG) << to;
  }
  // A packet size of 0 is no error: it is read as the usual 128, whereas 99999 is refused above.
  ASSERT_OK(conf_xml.Write(ReplaceAll(sound, "<PacketSize>4", "<PacketSize>0")));
  ASSERT_OK(ReadCacheConfiguration(conf_xml, read));
  EXPECT_EQ(read.storage.packet_size, 128);
}

// Packages and exported caches name the format in full; a cache of either layout is read with every such name.
TEST(CacheConfiguration, ReadsTheStorageFormatByItsShortAndItsLongName) {
  const struct {
    const char* name;
    StorageFormat format;
  } cases[] = {
      {"compactV2", StorageFormat::kCompactV2},
      {"kelmMapCacheStorageModeCompactV2", StorageFormat::kCompactV2},
      {"KELMMAPCACHESTORAGEMODECOMPACT", StorageFormat::kCompact},
      {"kelmMapCacheStorageModeExploded", StorageFormat::kExploded},
  };
  const FileSystemPath conf_xml = TestFolder() / "conf.xml";
  ASSERT_OK(WriteCacheInfo(conf_xml, SmallCache()));
  const std::string xml = ReadTestFile(conf_xml);
  const std::string json = JSONSerializerCarto::QueryJSONCacheInfo(SmallCache()).ToString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestFile("old/conf.xml", ReplaceAll(xml, "compactV2", c.name));
    // The quotes are part of the search text, so only a complete JSON value is replaced.
    WriteTestFile("new/root.json", ReplaceAll(json, "\"compactV2\"", fmt::format("\"{}\"", c.name)));
    for (const char* folder : {"old", "new"}) {
      CacheInfo read;
      ASSERT_OK(ReadCacheFolder(TestFolder() / folder, read)) << folder;
      EXPECT_EQ(read.storage.format, c.format) << folder;
    }
  }
  // The long prefix alone is not enough; an unknown ending is refused.
  WriteTestFile("new/root.json", ReplaceAll(json, "\"compactV2\"", "\"kelmMapCacheStorageModeLoose\""));
  CacheInfo read;
  EXPECT_EQ(ReadCacheFolder(TestFolder() / "new", read), E_INVALIDARG);
}

TEST(CacheConfiguration, TheExtentIsCreatedAndThenOnlyWidened) {
  const FileSystemPath conf_cdi = TestFolder() / "conf.cdi";
  for (const Envelope& extent : {Envelope{0, 0, 10, 10}, Envelope{5, -5, 20, 5}, Envelope{1, 1, 2, 2}, Envelope{}}) {
    ASSERT_OK(AppendExtentToCDI(conf_cdi, extent));
  }
  Envelope extent;
  ASSERT_OK(ReadCacheExtent(conf_cdi, extent));
  // The second extent pulls ymin down to -5 and xmax up to 20. The third lies inside and the last
  // is empty, so neither changes anything.
  EXPECT_EQ(extent, (Envelope{0, -5, 20, 10}));
}

// Each level holds a tile that names its original level, so a move is visible in the tile's text.
class CacheScales : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(WriteCacheSchema(TestFolder(), SmallCache()));
    for (const int level : {0, 1, 2}) PutTile(level, "level " + std::to_string(level));
  }
};

TEST_F(CacheScales, TilesFollowTheirScaleToItsNewLevel) {
  EXPECT_EQ(ReplaceCacheScales(TestFolder(), {37795.2, 0}), E_INVALIDARG);
  // The scales come unsorted, with one repeated and one a millionth off. Sorted they are 100000,
  // 37795.2, 3779.52 and 500, so the old level 0 becomes level 1, level 2 stays, and level 1 is
  // dropped with its scale.
  ASSERT_OK(ReplaceCacheScales(TestFolder(), {3779.520001, 37795.2, 100000, 37795.2, 500}));
  EXPECT_THAT(FirstTiles(), ElementsAre("", "level 0", "level 2", ""));
  EXPECT_FALSE((TestFolder() / "_rescale").Exists());
}

// Builds by hand what an interrupted change leaves behind: the planned configuration in
// "_rescale", the former levels under "old", and one level already moved to its new number under
// "new".
TEST_F(CacheScales, AChangeThatWasKilledHalfwayIsUndoneByTheNext) {
  CacheInfo planned = SmallCache();
  planned.tiling.lods = {{0, 18897.6, 5}, {1, 3779.52, 1}};
  const FileSystemPath staging = TestFolder() / "_rescale";
  ASSERT_OK((staging / "new").CreateDirectories());
  ASSERT_OK(WriteCacheInfo(staging / "conf.xml", planned));
  ASSERT_OK((TestFolder() / "_alllayers").MoveTo(staging / "old"));
  // The planned level 0 has the scale of the former level 1, so that folder is the first to move.
  ASSERT_OK((staging / "old/L01").MoveTo(staging / "new/L00"));

  // Asks for the scales the cache already has, so the tiles can return to their levels only if the
  // half-made move is undone first.
  ASSERT_OK(ReplaceCacheScales(TestFolder(), SmallCache().tiling.Scales()));
  EXPECT_THAT(FirstTiles(), ElementsAre("level 0", "level 1", "level 2"));
}

TEST(StoredSize, AddsUpTheTilesInTheArea) {
  const CacheInfo cache = SmallCache();
  ASSERT_OK(TileStore(TestFolder() / "L02", cache).Write(std::vector<Tile>{{0, 0, "a"}, {5, 1, "bcd"}, {9, 9, "out"}}));
  // The half above the diagonal. It holds the tiles at row 0, column 0 and row 5, column 1, with 1
  // + 3 = 4 bytes; row 9, column 9 lies in the opposite corner.
  const Geometry north_west = Geometry::FromRing({{0, 0}, {0, 1000}, {1000, 1000}});
  TileTotals totals;
  ASSERT_OK(EstimateJobTilesSize(TestFolder(), cache, cache.extent, north_west, cache.tiling.Scales(), 0, totals));
  EXPECT_EQ(totals, (TileTotals{2, 4}));
}

}  // namespace
}  // namespace zandrel
