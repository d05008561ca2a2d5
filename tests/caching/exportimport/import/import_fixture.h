#pragma once

#include <optional>

#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_schema.h"
#include "support/sample_data.h"
#include "support/stored_tiles.h"
#include "support/test_server.h"

namespace zandrel {

// A service with an empty cache, and caches of red tiles to import into it.
//
// Over the sample data the two levels have 2 x 2 and 4 x 4 tiles of 100 pixels, whose sides are 20000 and 10000.
// Bundles hold 2 x 2 tiles, so the levels have 1 and 4 units.
class ImportFixture : public ::testing::Test {
 protected:
  static constexpr char kAllScales[] = "800000;400000";
  static constexpr Pixel kRed = MakePixel(255, 0, 0);
  static constexpr Pixel kBlue = MakePixel(0, 0, 255);

  enum class Place { kDisk, kCloud };

  void Serve(const std::string& name = "City/Roads", std::string_view type = ServiceType::kMapServer,
             Place place = Place::kDisk) {
    const bool is_image = type == ServiceType::kImageServer;
    JsonObject properties;
    folder_ = server_.CacheFolder(name, type);
    if (place == Place::kCloud) {
      DataStoreItem store;
      ASSERT_OK(server_.Admin().GetManagedObjectStore4Tiles(store));
      properties.Set("cacheDir", store.Path());
      folder_ = FileSystemPath(store.ConnectionString()) / store.Info()["objectStore"].Text() / "tolvarcache" /
                CacheUtils::ServiceCacheFolderName(name, is_image) / (is_image ? "" : "Layers");
    }
    url_ = is_image ? server_.CreateImageService(name, {{"properties", properties}})
                    : server_.CreateMapService(name, {{"properties", properties}});
    service_ = name + ':' + std::string(type);
    ASSERT_OK(WriteCacheSchema(folder_, cache_));
    ASSERT_OK(CacheUtils::StatusTables(folder_).InitializeStatusTables(/*create=*/true));
  }

  static std::string Encode(const TileImage& image) {
    std::string bytes;
    EXPECT_OK(TileEncoder({TileEncoding::Format::kPng32}).Encode(image.View(), bytes));
    return bytes;
  }

  static void PutTile(const FileSystemPath& folder, int level, Tile tile) {
    CacheInfo cache;
    ASSERT_OK(CacheUtils::ReadCacheFolder(folder, cache));
    ASSERT_OK(TileStore(CacheUtils::GetLevelFolder(folder, level), cache).Write({&tile, 1}));
  }

  // No two of its tiles are equal: each has one pixel of its own, in the top left corner.
  static FileSystemPath WriteSource(std::string_view name, const CacheInfo& cache, int level_count = 2) {
    FileSystemPath folder = TestFolder() / name;
    EXPECT_OK(WriteCacheSchema(folder, cache));
    for (int level = 0; level < level_count; ++level) {
      const int side = 2 << level;
      for (int i = 0; i < side * side; ++i) {
        TileImage image(100, 100, kRed);
        image.At(0, 0) = MakePixel(level, i, 0);
        PutTile(folder, level, {i / side, i % side, Encode(image)});
      }
    }
    return folder;
  }

  Pixel StoredPixel(const std::string& tile, int x, int y) const {
    TileImage image;
    EXPECT_OK(DecodeTile(ReadStoredTiles(folder_)[tile], image)) << tile;
    return image.pixels.empty() ? kTransparentPixel : image.At(x, y);
  }

  std::vector<std::string> StoredNames() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ReadStoredTiles(folder_)) names.push_back(name);
    return names;
  }

  CacheInfo cache_{.tiling = {.spatial_reference = SpatialReference::WebMercator(),
                              .origin = {0, kSampleSide},
                              .tile_width = 100,
                              .tile_height = 100,
                              .lods = {{0, 800000, 200}, {1, 400000, 100}}},
                   .image = {.format = "PNG32"},
                   .storage = {.packet_size = 2},
                   .extent = SampleExtent()};
  // What a worker keeps after a failed upload must go with the test.
  TestServer server_{{}, {"TMPDIR=" + TestFolder().Text()}};
  std::string url_;
  std::string service_;
  FileSystemPath folder_;  // Holds the service's cache, also when it is in a cloud store.
};

}  // namespace zandrel
