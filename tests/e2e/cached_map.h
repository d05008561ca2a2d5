#pragma once

#include <map>
#include <tuple>

#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// The sample map as a service with an empty cache, on a server with three workers. Every change is made by `zandrel`.
//
// The origin puts the corner of four bundles on the map's centre at every level (it lies 128 of the largest tiles
// away), so each level has four units, one for each quarter of the map. A quarter is 20000 wide:
//
//   scale    side of a tile   tiles along a quarter   tiles
//   192000   13004.8          2                       16
//    96000    6502.4          4                       64
//    48000    3251.2          7                       196
class CachedMapTest : public ::testing::Test {
 protected:
  using Counts = std::vector<int64_t>;                             // For each level.
  using Tiles = std::map<std::tuple<int, int, int>, std::string>;  // By level, row and column.

  void SetUp() override {
    ASSERT_TRUE(Runs("CreateMapServerCache", {"scales_type=CUSTOM", "scales=192000;96000", "cache_tile_format=PNG32",
                                              "tile_origin=-1644617.729 1684617.729"}));
  }

  // A client tool, on the service.
  ::testing::AssertionResult Runs(const std::string& tool, std::vector<std::string> arguments = {}) const {
    arguments.push_back("input_service=" + url_);
    return IsSuccess(server_.Run(tool, std::move(arguments)));
  }

  ::testing::AssertionResult IsSuccess(const ToolOutcome& outcome) const {
    if (outcome.Succeeded()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << outcome.Messages() << server_.Log();
  }

  JsonObject Report(std::vector<std::string> arguments = {}) const {
    arguments.emplace_back(kService);
    const ToolOutcome outcome = server_.RunInside("ReportCacheStatus", std::move(arguments));
    JsonObject report;
    EXPECT_TRUE(IsSuccess(outcome));
    EXPECT_OK(JsonObject::Parse(outcome.Output("out_status_json"), report));
    return report;
  }

  Counts ReportedCounts(std::string_view member = "tileCount") const {
    const JsonObject report = Report();
    Counts counts;
    for (const JsonValue& level : report["lodInfos"].Elements()) counts.push_back(level[member].AsInt64().value_or(-1));
    return counts;
  }

  CacheInfo Cache() const {
    CacheInfo cache;
    EXPECT_OK(CacheUtils::ReadCacheFolder(folder_, cache));
    return cache;
  }

  // Each of them must decode.
  Tiles StoredTiles() const {
    const CacheInfo cache = Cache();
    Tiles stored;
    for (const LODInfo& lod : cache.tiling.lods) {
      const TileStore store(CacheUtils::GetLevelFolder(folder_, lod.level), cache);
      std::vector<TileRange> blocks;
      EXPECT_OK(store.ListBlocks(blocks));
      for (const TileRange& block : blocks) {
        std::vector<Tile> tiles;
        EXPECT_OK(store.Read(block, tiles));
        for (TileImage image; const Tile& tile : tiles) {
          EXPECT_OK(DecodeTile(tile.bytes, image));
          stored[{lod.level, tile.row, tile.column}] = tile.bytes;
        }
      }
    }
    return stored;
  }

  Counts StoredCounts() const {
    Counts counts(Cache().tiling.lods.size());
    for (const auto& [place, bytes] : StoredTiles()) ++counts[std::get<0>(place)];
    return counts;
  }

  // On the disk, and by the cache's status.
  void ExpectCounts(const Counts& counts) const {
    EXPECT_EQ(StoredCounts(), counts);
    EXPECT_EQ(ReportedCounts(), counts);
  }

  static constexpr char kService[] = "service_url=City/Town:MapServer";

  TestServer server_{{{"instances", 3}}};
  const std::string url_ = server_.CreateMapService("City/Town");
  const FileSystemPath folder_ = server_.CacheFolder("City/Town");
};

}  // namespace zandrel
