/*
 * Provides the fixture that the export tests share: it writes a small cache with known tiles, puts
 * a service on it, runs the export tool and reads back what came out. `StartServer` has to come
 * first, because the helpers that register services use `server_` and the runs write to the folder
 * it creates. The `Serve` helpers then leave the cache's folder in `source_` and the service's
 * name in `service_`, from which `Run` and `ExpectAllTiles` work. Changes to `cache_` take effect
 * only if made before the source is written.
 */
#pragma once

#include <map>

#include "caching/exportimport/export/export_cache.h"
#include "platform/framework/files/zip.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/run_messages.h"
#include "support/small_cache.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// Runs the master in this process, with its workers on a real server. The cache is `SmallCache`, whose levels have 1, 4
// and 100 tiles, each of its own colour.
class ExportTest : public ::testing::Test {
 protected:
  using Values = std::vector<std::pair<std::string, GPData>>;
  using TileSet = std::map<std::tuple<int, int, int>, std::string>;  // By level, row and column.

  struct Outcome {
    HRESULT hr;
    std::string answer;
    std::vector<GPMessage> messages;

    std::string Text() const { return MessagesText(messages); }
    bool Has(Message code) const { return HasMessage(messages, code); }
  };

  // PNG32 is lossless and has an alpha channel, so tests can compare pixels exactly and see
  // clipped ones as transparent.
  ExportTest() { cache_.image = {.format = "PNG32"}; }

  // An ASSERT in a helper such as this ends the helper and not the test, and is possible only in a
  // function that returns void. Helpers that return a value use EXPECT instead.
  void StartServer(const JsonObject& settings = {}) {
    server_.emplace(settings);
    server_->Enter();
    ASSERT_OK(target_.CreateDirectories());
  }

  // Where a service with these properties keeps its caches. The server's cloud store is a folder too.
  FileSystemPath CacheDirectory(JsonObject& properties, bool in_cloud) const {
    DataStoreItem store;
    EXPECT_OK(server_->Admin().GetManagedObjectStore4Tiles(store));
    properties.Set("cacheDir", in_cloud ? store.Path() : (TestFolder() / "caches").Text());
    if (!properties.Has("exportTilesAllowed")) properties.Set("exportTilesAllowed", "true");
    if (!in_cloud) return TestFolder() / "caches";
    return FileSystemPath(store.ConnectionString()) / store.Info()["objectStore"].Text() / "tolvarcache";
  }

  void ServeMap(JsonObject properties = {}, bool in_cloud = false) {
    // Besides giving the folder, this call completes `properties`, so it must stay ahead of the
    // line that registers the service with them.
    Fill(CacheDirectory(properties, in_cloud) / "City_Roads/Layers");
    server_->CreateMapService("City/Roads", {{"properties", properties}});
    service_ = "City/Roads:MapServer";
  }

  void ServeImage(JsonObject properties = {}, bool in_cloud = false) {
    Fill(CacheDirectory(properties, in_cloud) / "City/Ortho_ImageServer");
    server_->CreateImageService("City/Ortho", {{"properties", properties}});
    service_ = "City/Ortho:ImageServer";
  }

  void Fill(const FileSystemPath& folder) {
    source_ = folder;
    ASSERT_OK(WriteCacheSchema(folder, cache_));
    TileEncoding encoding;
    ASSERT_OK(TileEncoding::FromName(cache_.image.format, 90, encoding));
    TileEncoder encoder(encoding);
    // Pairs of a level and its tiles per side: 1 + 4 + 100 = 105 tiles.
    for (const auto& [level, side] : {std::pair{0, 1}, {1, 2}, {2, 10}}) {
      std::vector<Tile> tiles;
      for (int i = 0; i < side * side; ++i) {
        // Tiles are numbered along the rows: at 10 a side, i = 37 is row 3, column 7.
        Tile& tile = tiles.emplace_back(Tile{i / side, i % side});
        // The colour tells level, row and column apart, so a misplaced tile shows up. The highest
        // values, 200 for level 2 and 180 for row or column 9, still fit into a byte.
        const TileImage image(100, 100, MakePixel(level * 100, tile.row * 20, tile.column * 20));
        ASSERT_OK(encoder.Encode(image.View(), tile.bytes));
      }
      ASSERT_OK(TileStore(CacheUtils::GetLevelFolder(folder, level), cache_).Write(tiles));
    }
  }

  // Moves the cache to `folder`, in the layout with root.json.
  void UseRootLayout(const FileSystemPath& folder) {
    ASSERT_OK(folder.CreateDirectories());
    // The tiles must be moved before the old folder is deleted. `folder` may be the parent of
    // `source_` but must not lie inside it, or it would be deleted along with it.
    ASSERT_OK((source_ / "_alllayers").MoveTo(folder / "tile"));
    ASSERT_OK(source_.DeleteTree());
    ASSERT_OK((folder / "root.json").Write(JSONSerializerCarto::QueryJSONCacheInfo(cache_).ToString()));
    source_ = folder;
  }

  // All levels as a dataset in `target_`, unless the values say otherwise.
  Outcome Run(const Values& values = {}, ITrackCancel* cancel = nullptr) const {
    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPExportCache(nullptr)));
    // Sets the defaults by position, after which `values` override them by name. Failures to set
    // are passed over so that bad input still reaches Execute and is judged by the outcome.
    IgnoreFailure(run.SetInOrder({service_, target_.Text(), "COMPACT", false, 4, {}, {}, "37795-3779"}));
    for (const auto& [name, value] : values) IgnoreFailure(run.Set(name, value));
    const HRESULT hr = run.Execute(cancel);
    return {hr, ToText(run.Outputs().front()), run.Messages().All()};
  }

  Outcome ExpectRuns(const Values& values = {}) const {
    Outcome outcome = Run(values);
    EXPECT_EQ(outcome.hr, S_OK) << outcome.Text() << server_->Log();
    // S_OK is not enough, because a run that skips missing or damaged bundles returns it too and
    // tells of them only in its messages.
    EXPECT_THAT(outcome.Text(), ::testing::Not(::testing::HasSubstr("Failed to export"))) << server_->Log();
    return outcome;
  }

  static TileSet TilesOf(const FileSystemPath& folder) {
    CacheInfo cache;
    EXPECT_OK(CacheUtils::ReadCacheFolder(folder, cache));
    const FileSystemPath levels = folder / (CacheUtils::IsTpkxStyleService(folder) ? "tile" : "_alllayers");
    TileSet all;
    for (const LODInfo& lod : cache.tiling.lods) {
      std::vector<Tile> tiles;
      // The range reaches past the 10 tiles a side of the largest level, so tiles exported beyond
      // it by mistake are seen too.
      EXPECT_OK(TileStore(levels / CacheUtils::GenerateLevelSubDirName(lod.level), cache).Read({0, 0, 20, 20}, tiles));
      for (const Tile& tile : tiles) all[{lod.level, tile.row, tile.column}] = tile.bytes;
    }
    return all;
  }

  void ExpectAllTiles(const FileSystemPath& folder) const {
    const TileSet tiles = TilesOf(folder);
    EXPECT_EQ(tiles.size(), 105);
    // Tiles are compared byte for byte, so this suits only exports that neither clip nor
    // recompress. A test that moves the source has to point `source_` at the new place first.
    EXPECT_TRUE(tiles == TilesOf(source_));
  }

  FileSystemPath Unpack(const FileSystemPath& package) {
    // The counter gives each package a folder of its own, so tiles from an earlier one cannot hide
    // a gap.
    const FileSystemPath folder = TestFolder() / fmt::format("unpacked{}", ++unpacked_);
    ZipReader zip;
    EXPECT_OK(zip.Open(package));
    EXPECT_OK(zip.ExtractAll(folder));
    return folder;
  }

  FileSystemPath Download(const std::string& url) const {
    const FileSystemPath file = TestFolder() / FileSystemPath(url).FileName();
    EXPECT_OK(server_->Rest().Download(url, file));
    return file;
  }

  static JsonObject ReadJson(const FileSystemPath& file) {
    JsonObject json;
    EXPECT_OK(JsonObject::ReadFile(file, json));
    return json;
  }

  static std::vector<std::string> NamesIn(const FileSystemPath& folder) {
    std::vector<FileSystemPath> entries;
    EXPECT_OK(folder.List(entries));
    std::vector<std::string> names;
    // Names keep the order that List gives. ElementsAre checks order as well, so the callers count
    // on it being ascending.
    for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
    return names;
  }

  static Envelope Box(double xmin, double ymin, double xmax, double ymax) {
    return {xmin, ymin, xmax, ymax, SpatialReference::WebMercator()};
  }
  static Geometry Ring(const std::vector<Point>& points) {
    return Geometry::FromRing(points, SpatialReference::WebMercator());
  }

  static inline const Values::value_type kRest{"export_options", R"({"requestMode": "rest"})"};

  CacheInfo cache_ = SmallCache();
  std::optional<TestServer> server_;
  std::string service_;
  FileSystemPath source_;
  FileSystemPath target_ = TestFolder() / "out";

 private:
  int unpacked_ = 0;
};

}  // namespace zandrel
