#pragma once

#include <functional>
#include <thread>

#include "caching/tiles/manage_tiles.h"
#include "platform/framework/clock.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/captured_log.h"
#include "support/level_states.h"
#include "support/run_messages.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// The master's waits take no time, and each is a moment for the test to step in. Time passes as it really does, plus
// what the test skips.
class SteppingClock : public Clock {
 public:
  SteppingClock() { Replace(this); }
  ~SteppingClock() override { Replace(nullptr); }

  int64_t UtcMilliseconds() override {
    return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  Duration SteadyTime() override { return Duration(UtcMilliseconds()) + skipped; }
  void Sleep(Duration duration) override {
    waits.push_back(duration);
    if (const auto step = std::exchange(on_wait, {}); step && !step(duration)) on_wait = step;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }

  std::function<bool(Duration)> on_wait;  // Called at each wait until it answers true.
  Duration skipped{};
  std::vector<Duration> waits;
};

// Runs the master in this process, with its workers on a real server.
//
// Over the sample data the cache's three levels have 2 x 2, 4 x 4 and 7 x 7 tiles, whose sides are 25000, 12500 and
// 6250. Compact bundles hold 2 x 2 tiles, so the levels have 1, 4 and 16 units.
class ManageTilesTest : public ::testing::Test {
 protected:
  static constexpr char kAllScales[] = "1000000;500000;250000";

  struct Outcome {
    HRESULT hr;
    std::string job_id;
    std::vector<GPMessage> messages;

    std::string Text() const { return MessagesText(messages); }
    bool Has(Message code) const { return HasMessage(messages, code); }
  };
  using Values = std::vector<std::pair<std::string, GPData>>;

  void StartServer(const JsonObject& settings = {}) {
    server_.emplace(settings);
    server_->Enter();
  }

  void ServeMap(JsonObject properties = {}) {
    const FileSystemPath folder = PlaceCache("City_Roads", properties);
    server_->CreateMapService("City/Roads", {{"properties", properties}});
    service_ = {"City/Roads", "MapServer"};
    WriteSchema(folder / "Layers");
  }

  void ServeImage(JsonObject properties = {}) {
    const FileSystemPath folder = PlaceCache("City/Ortho_ImageServer", properties);
    server_->CreateImageService("City/Ortho", {{"properties", properties}});
    service_ = {"City/Ortho", "ImageServer"};
    WriteSchema(folder);
  }

  ServiceConfiguration Configuration() const {
    ServiceConfiguration configuration;
    EXPECT_OK(server_->Admin().GetConfiguration(service_.name, service_.type, configuration));
    return configuration;
  }

  bool WorkerIsBusy() const {
    ServiceStatistics statistics;
    EXPECT_OK(server_->Admin().GetStatistics("System/CachingTools", "GPServer", statistics));
    return statistics.free < statistics.max;
  }

  Outcome Run(std::string mode, std::string scales = kAllScales, const Values& more = {}) {
    ServerEnvironment environment = *GetServerEnvironment();
    environment.job_id = fmt::format("run{}", ++runs_);
    SetServerEnvironment(environment);

    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPServerCachingManageMapCacheTiles(nullptr)));
    IgnoreFailure(run.SetInOrder({service_.name + ':' + service_.type, scales, 2, mode}));
    for (const auto& [name, value] : more) IgnoreFailure(run.Set(name, value));
    cancel_ = MakeComObject<CancelTracker>();
    const HRESULT hr = run.Execute(cancel_.Get());
    // The jobs that clean up after a containerised run must not meet the next run.
    if (server_->Connection().IsTarrowind()) {
      EXPECT_TRUE(Eventually([this] { return !WorkerIsBusy(); }));
    }
    return {hr, environment.job_id, run.Messages().All()};
  }

  void ExpectRuns(std::string mode, std::string scales = kAllScales, const Values& more = {}) {
    const Outcome outcome = Run(std::move(mode), std::move(scales), more);
    EXPECT_EQ(outcome.hr, S_OK) << outcome.Text() << server_->Log();
  }

  // For each level. Every tile must decode, and the status tables must agree.
  std::vector<int64_t> TileCounts() const {
    JsonArray recorded;
    bool in_progress = true;
    EXPECT_OK(Tables().ReportSummaryStatus(0, 0, recorded, in_progress));
    EXPECT_FALSE(in_progress);

    std::vector<int64_t> counts;
    for (const LODInfo& lod : cache_.tiling.lods) {
      std::vector<Tile> tiles;
      EXPECT_OK(TileStore(CacheUtils::GetLevelFolder(folder_, lod.level), cache_).Read({0, 0, 20, 20}, tiles));
      for (TileImage image; const Tile& tile : tiles) EXPECT_OK(DecodeTile(tile.bytes, image));
      EXPECT_EQ(recorded[lod.level]["tileCount"].AsInt64(), std::ssize(tiles)) << "level " << lod.level;
      counts.push_back(std::ssize(tiles));
    }
    return counts;
  }

  std::vector<std::string> LevelStates(const std::string& job_id) const { return ReadLevelStates(Tables(), job_id); }

  CacheUtils::StatusTables Tables() const {
    CacheUtils::StatusTables tables(folder_);
    EXPECT_OK(tables.InitializeStatusTables(/*create=*/false));
    return tables;
  }

  CacheInfo cache_ = SampleCache(2);
  std::optional<TestServer> server_;
  ServiceListEntry service_;
  FileSystemPath folder_;  // Holds the cache, also when it is in a cloud store.
  ComPtr<ITrackCancel> cancel_;
  SteppingClock clock_;
  CapturedLog log_;

 private:
  // The service's folder on disk. The server's cloud store is a folder too.
  FileSystemPath PlaceCache(std::string folder_name, JsonObject& properties) const {
    DataStoreItem store;
    EXPECT_OK(server_->Admin().GetManagedObjectStore4Tiles(store));
    properties.Set("useLocalCacheDir", "false");
    if (properties.Has("pathInCachedStore")) return properties["pathInCachedStore"].Text();
    if (server_->Connection().IsTarrowind()) {
      folder_name = "chosen/place";
      properties.Set("cacheStoreId", store.Id());
      properties.Set("pathInCachedStore", "/tolvarcache/" + folder_name);
    } else if (!properties.Has("cacheDir")) {
      properties.Set("cacheDir", TestFolder().Text());
      return TestFolder() / folder_name;
    }
    return FileSystemPath(store.ConnectionString()) / store.Info()["objectStore"].Text() / "tolvarcache" / folder_name;
  }

  void WriteSchema(const FileSystemPath& folder) {
    folder_ = folder;
    ASSERT_OK(WriteCacheSchema(folder_, cache_));
    ASSERT_OK(CacheUtils::StatusTables(folder_).InitializeStatusTables(/*create=*/true));
  }

  int runs_ = 0;
};

}  // namespace zandrel
