#pragma once

#include "platform/client/cloud/cloud_cache.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// A server with the map service "City/Roads" and the image service "City/Ortho", whose tools run as it would run them.
// Over the sample data, the three levels of a cache made here have 1, 2 x 2 and 3 x 3 tiles.
class CachedServicesTest : public ::testing::Test {
 protected:
  static constexpr char kMap[] = "City/Roads:MapServer";
  static constexpr char kImage[] = "City/Ortho:ImageServer";
  static constexpr char kCloud[] = "/cloudStores/ManagedTiles";

  void Start(const JsonObject& settings = {}) {
    server_.emplace(settings);
    server_->CreateMapService("City/Roads");
    server_->CreateImageService("City/Ortho");
  }

  ToolOutcome Run(const std::string& tool, const std::string& service, std::vector<std::string> arguments = {}) const {
    arguments.push_back("service_url=" + service);
    return server_->RunInside(tool, std::move(arguments));
  }

  ToolOutcome TryCreate(const std::string& service, const std::string& directory,
                        std::vector<std::string> arguments = {}) const {
    arguments.insert(arguments.begin(),
                     {"out_folder=" + directory, "tile_origin=0 40000", "levels=1000000;500000;250000"});
    return Run("CreateMapCache", service, std::move(arguments));
  }

  void Create(const std::string& service, const std::string& directory, std::vector<std::string> arguments = {}) const {
    const ToolOutcome outcome = TryCreate(service, directory, std::move(arguments));
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  }

  ServiceConfiguration Configuration(const std::string& service) const {
    const size_t colon = service.find(':');
    ServiceConfiguration configuration;
    EXPECT_OK(server_->Admin().GetConfiguration(service.substr(0, colon), service.substr(colon + 1), configuration));
    return configuration;
  }

  // Throws when the service is stopped.
  bool IsServedAsCached(const std::string& service) const {
    const ServiceConfiguration configuration = Configuration(service);
    const std::string url = server_->Connection().ServiceRestUrl(configuration.Name(), configuration.Type());
    return server_->Get(url)["singleFusedMapCache"].AsBool().value_or(false);
  }

  // The server's own cache directory.
  FileSystemPath Directory() const { return server_->CacheFolder("City/Roads").Parent().Parent(); }
  FileSystemPath MapCache() const { return server_->CacheFolder("City/Roads"); }

  // Where the caches of `kCloud` really lie.
  FileSystemPath CloudFolder() const {
    DataStoreItem store;
    EXPECT_OK(server_->Admin().GetManagedObjectStore4Tiles(store));
    return FileSystemPath(store.ConnectionString()) / store.Info()["objectStore"].Text() / "tolvarcache";
  }

  // Gives the ID of the data store "/fileShares/tiles".
  std::string RegisterShare(const FileSystemPath& folder) const {
    EXPECT_OK(folder.CreateDirectories());
    const JsonObject item{
        {"path", "/fileShares/tiles"}, {"type", "folder"}, {"info", JsonObject{{"path", folder.Text()}}}};
    return server_->Post(server_->AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();
  }

  static CacheInfo ReadCache(const FileSystemPath& folder) {
    CacheInfo cache;
    EXPECT_OK(CacheUtils::ReadCacheFolder(folder, cache));
    return cache;
  }

  // In the format that the cache now has.
  static TileStore Level(const FileSystemPath& folder, int level) {
    return {CacheUtils::GetLevelFolder(folder, level), ReadCache(folder)};
  }

  static std::vector<Tile> TilesOf(const FileSystemPath& folder, int level) {
    std::vector<Tile> tiles;
    EXPECT_OK(Level(folder, level).Read({0, 0, 255, 255}, tiles));
    return tiles;
  }

  std::optional<TestServer> server_;
};

}  // namespace zandrel
