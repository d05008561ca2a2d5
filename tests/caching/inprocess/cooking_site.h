/*
 * Supplies the base for tests that run caching tools inside the test process against a test
 * server. The constructor publishes the sample map, enters the server and loads the tools. Prepare
 * then builds a run aimed at that service, and once a test has executed it, other helpers read
 * back its values and message codes, the stored tiles and the service's configuration.
 */
#pragma once

#include <map>
#include <tuple>

#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// A server with the sample map as the service "City/Town", which tools of this process can reach as "localhost".
class CookingSite : public ::testing::Test {
 protected:
  using Values = std::vector<std::pair<std::string, GPData>>;
  using Tiles = std::map<std::tuple<int, int, int>, std::string>;  // By level, row and column.

  static constexpr char kService[] = "City/Town";

  CookingSite() {
    url_ = server_.CreateMapService(kService);
    server_.Enter();
    EXPECT_OK(LoadToolLibrary());
  }

  // Values are set in the order given and after the two defaults, so a test can override
  // server_name or object_name by listing it again. The run comes back unexecuted.
  static ToolRun Prepare(std::string_view name, const Values& values, GPMessageListener listener = {}) {
    ComPtr<IGPFunction> tool;
    EXPECT_OK(CreateTool(name, tool));
    ToolRun run(tool, std::move(listener));
    EXPECT_OK(run.Set("server_name", "localhost"));
    EXPECT_OK(run.Set("object_name", kService));
    for (const auto& [parameter, value] : values) EXPECT_OK(run.Set(parameter, value));
    return run;
  }

  // The name has to be a parameter of the tool, since what the lookup finds is dereferenced at
  // once.
  static std::string ValueOf(const ToolRun& run, std::string_view name) {
    return run.FindParameter(name)->DisplayText();
  }

  static std::vector<int> Codes(const ToolRun& run) {
    std::vector<int> codes;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.code != 0) codes.push_back(message.code);
    }
    return codes;
  }

  // An empty cache over the sample data. Its levels have 2 by 2 and 8 by 8 tiles, and a bundle is 4 tiles wide.
  void WriteEmptyCache(const TileImageInfo& image = {.format = "PNG32"}) const {
    // 50 pixels of 400 make a tile of 20000, two to a side of 40000; at 100 they make 5000, eight
    // to a side.
    const TileCacheInfo tiling{.spatial_reference = SpatialReference::WebMercator(),
                               .origin = {0, kSampleSide},
                               .tile_width = 50,
                               .tile_height = 50,
                               .lods = {{0, 1'500'000, 400}, {1, 375'000, 100}}};
    ASSERT_OK(WriteCacheSchema(CacheFolder(), {tiling, image, {.packet_size = 4}, SampleExtent()}));
  }

  FileSystemPath CacheFolder() const { return server_.CacheFolder(kService); }

  // Goes by the levels listed in the cache folder's own schema, so that has to exist even where no
  // tile does.
  static Tiles ReadTiles(const FileSystemPath& cache_folder, std::string_view layer = CacheUtils::kAllLayersFolder) {
    CacheInfo cache;
    EXPECT_OK(CacheUtils::ReadCacheFolder(cache_folder, cache));
    Tiles all;
    for (const LODInfo& lod : cache.tiling.lods) {
      std::vector<Tile> tiles;
      const TileStore store(cache_folder / layer / CacheUtils::GenerateLevelSubDirName(lod.level), cache);
      EXPECT_OK(store.Read(TileRange::All(), tiles));
      for (const Tile& tile : tiles) all[{lod.level, tile.row, tile.column}] = tile.bytes;
    }
    return all;
  }

  // Asks the server anew at each call, so a message listener can catch a setting that changes
  // during a run.
  ServiceConfiguration Configuration() const {
    ServiceConfiguration configuration;
    EXPECT_OK(server_.Admin().GetConfiguration(kService, ServiceType::kMapServer, configuration));
    return configuration;
  }

  TestServer server_;
  std::string url_;
};

}  // namespace zandrel
