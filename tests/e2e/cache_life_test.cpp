/*
 * Takes one cached map service through its life in a single test, from the first cooking to the
 * deletion of the cache. The steps share one server and one cache, and each starts from the tile
 * counts that the step before left, so they cannot be reordered or run alone. Most changes are
 * checked both on the disk and in the cache's status, and some tiles are also fetched through the
 * service.
 */
#include "e2e/cached_map.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CacheLifeTest : public CachedMapTest {
 protected:
  void Cook() {
    ExpectCounts({0, 0});
    EXPECT_THAT(ReportedCounts("expectedTileCount"), ElementsAre(16, 64));
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles", {"num_of_caching_service_instances=3"}));
    ExpectCounts({16, 64});
    EXPECT_EQ(Report()["cacheExecutionStatus"].Text(), "NONE");
    EXPECT_EQ(ServedTile("1/255/256"), StoredTiles().at({1, 255, 256}));
  }

  void AddAndRemoveAScale() {
    ASSERT_TRUE(Runs("ManageMapServerCacheScales", {"scales=192000;96000;48000"}));
    ExpectCounts({16, 64, 0});
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles", {"update_mode=RECREATE_EMPTY_TILES"}));
    ExpectCounts({16, 64, 196});

    // Dropping 192000 renumbers the levels: 96000 moves from 1 to 0 and keeps its rows and
    // columns, so the same tile must be served from the new place.
    const std::string tile = ServedTile("1/255/256");
    ASSERT_TRUE(Runs("ManageMapServerCacheScales", {"scales=96000;48000"}));
    ExpectCounts({64, 196});
    EXPECT_EQ(ServedTile("0/255/256"), tile);
  }

  void ConvertAndConvertBack() {
    const Tiles tiles = StoredTiles();
    // The tool is given no target format and switches between the two, so the order matters. Each
    // pattern matches what the format just left had stored.
    const std::pair<StorageFormat, const char*> steps[] = {{StorageFormat::kExploded, "*.bundle"},
                                                           {StorageFormat::kCompactV2, "R????????"}};
    for (const auto& [format, old_files] : steps) {
      SCOPED_TRACE(old_files);
      ASSERT_TRUE(Runs("ConvertMapServerCacheStorageFormat"));
      EXPECT_EQ(Cache().storage.format, format);
      EXPECT_TRUE(StoredTiles() == tiles);
      EXPECT_EQ(ServedTile("1/512/511"), tiles.at({1, 512, 511}));
      std::vector<FileSystemPath> left_over;
      EXPECT_OK(CacheUtils::GetLevelFolder(folder_, 1).List(left_over, old_files));
      EXPECT_THAT(left_over, IsEmpty());
    }
    ExpectCounts({64, 196});
  }

  void DeleteTilesInAnArea() {
    // From the centre it reaches 19000 to the east and 6000 each other way: 3 + 1 columns by 1 + 1 rows.
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles",
                     {"update_mode=DELETE_TILES", "scales=96000", "update_extent=14000 14000 39000 26000"}));
    ExpectCounts({64 - 8, 196});

    // North-east of the centre, with its long side where x + y is 9000 from there: rows of 3, 2 and 1 tiles.
    const FileSystemPath triangle = WriteTestFile("triangle.geojson", R"({
        "type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": "EPSG:3857"}},
        "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
            "coordinates": [[[20500, 20500], [28500, 20500], [20500, 28500], [20500, 20500]]]}}]})");
    // The triangle's bounding box would take 3 by 3 tiles, so a loss of 6 shows that its shape
    // counts.
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles",
                     {"update_mode=DELETE_TILES", "scales=48000", "area_of_interest=" + triangle.Text()}));
    ExpectCounts({56, 196 - 6});
  }

  void RebuildTheStatus() {
    // The south-western quarter, which the status knows to have 49 tiles.
    ASSERT_OK((CacheUtils::GetLevelFolder(folder_, 1) / "R0200C0180.bundle").Delete());
    // The status still counts the lost tiles until it is rebuilt.
    EXPECT_THAT(ReportedCounts(), ElementsAre(56, 190));
    ASSERT_TRUE(Runs("ManageMapServerCacheStatus", {"manage_mode=REBUILD_CACHE_STATUS"}));
    ExpectCounts({56, 190 - 49});
  }

  void DeleteTheCache() {
    ASSERT_TRUE(Runs("DeleteMapServerCache"));
    EXPECT_FALSE(folder_.Exists());
    EXPECT_EQ(server_.Get(url_)["singleFusedMapCache"].AsBool(), false);
  }

 private:
  // `place` is "level/row/column".
  std::string ServedTile(const std::string& place) const {
    const FileSystemPath file = TestFolder() / "served.png";
    EXPECT_OK(server_.Rest().Download(url_ + "/tile/" + place, file));
    return ReadTestFile(file);
  }
};

// An ASSERT inside a step returns from that step alone. The wrapper then ends the test, so no
// later step runs on a cache left half changed.
TEST_F(CacheLifeTest, GoesFromCreationToDeletion) {
  ASSERT_NO_FATAL_FAILURE(Cook());
  ASSERT_NO_FATAL_FAILURE(AddAndRemoveAScale());
  ASSERT_NO_FATAL_FAILURE(ConvertAndConvertBack());
  ASSERT_NO_FATAL_FAILURE(DeleteTilesInAnArea());
  ASSERT_NO_FATAL_FAILURE(RebuildTheStatus());
  ASSERT_NO_FATAL_FAILURE(DeleteTheCache());
}

}  // namespace
}  // namespace zandrel
