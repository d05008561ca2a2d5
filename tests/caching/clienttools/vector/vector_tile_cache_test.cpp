#include "caching/clienttools/vector/vector_configuration_factory.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/com_object.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/gzip.h"
#include "support/captured_log.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ServiceType::kVectorTileServer;
using ::testing::HasSubstr;

// Between the levels 9 and 10 of the usual scheme.
constexpr double kNearLevel9 = 400'000;

class VectorTiles : public ::testing::Test {
 protected:
  std::string Create(const std::string& name, JsonObject properties = {}) const {
    properties.Set("filePath", document_.Text());
    properties.Set("maxScale", kNearLevel9);
    return server_.CreateService(name, kVectorTileServer, {{"properties", properties}});
  }

  FileSystemPath Cache(std::string_view name) const {
    return server_.Root() / "directories/tolvarcache/VectorCache" / name / "VectorTileServer";
  }

  JobOutcome Rebuild(const std::vector<GPData>& inputs) const {
    return server_.RunJob("CachingControllers", "ManageVectorTileCache", inputs);
  }

  static std::vector<std::string> Names(const FileSystemPath& folder) {
    std::vector<FileSystemPath> entries;
    EXPECT_OK(folder.List(entries));
    std::vector<std::string> names;
    for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
    return names;
  }

  TestServer server_;
  const FileSystemPath document_ = WriteSampleMap(TestFolder() / "map");
};

TEST_F(VectorTiles, AreCookedInPlaceThenSwappedAndServed) {
  const std::string url = Create("City/Town");
  const JobOutcome first = Rebuild({"Town", "City"});
  ASSERT_EQ(first.status, JobStatus::kSucceeded) << first.messages;
  EXPECT_EQ(ToText(first.results.at(0)),
            R"({"serviceInfo":{"name":"Town","type":"VectorTileServer","folder":"City"}})");
  EXPECT_THAT(Names(Cache("City/Town")), ::testing::ElementsAre("resources", "root.json", "tile", "tilemap"));
  EXPECT_EQ(server_.Get(url)["maxLOD"].AsInt(), 9);
  EXPECT_EQ(server_.Get(url)["fullExtent"]["xmax"].AsDouble(), kSampleSide);
  EXPECT_EQ(server_.Get(url + "/resources/styles/root.json")["version"].AsInt(), 8);
  EXPECT_TRUE(server_.Get(url + "/tilemap").Has("roots"));

  // The data lies just north-east of the middle of the world.
  const std::string tile = url + "/tile/9/255/256.pbf";
  std::string bytes;
  ASSERT_OK(server_.Rest().GetBytes(tile, bytes));
  std::string content;
  ASSERT_OK(ReadGzipFile(WriteTestFile("tile.pbf", bytes), content));
  EXPECT_THAT(content, HasSubstr("Parcels"));

  const JobOutcome second = Rebuild({"Town", "City", -5.0, 2 * kNearLevel9, "flat", "{}"});
  ASSERT_EQ(second.status, JobStatus::kSucceeded) << second.messages;
  EXPECT_THAT(Names(Cache("City/Town")), ::testing::ElementsAre("resources", "root.json", "tile"));
  EXPECT_THAT(Names(Cache("City/Town").Parent()), ::testing::ElementsAre("VectorTileServer"));
  const JsonObject root = server_.Get(url);
  EXPECT_EQ(root["maxLOD"].AsInt(), 8);
  EXPECT_EQ(root["maxScale"].AsDouble(), 2 * kNearLevel9);
  EXPECT_GT(root["minScale"].AsDouble(), 0);
  EXPECT_TRUE(FAILED(server_.Rest().GetBytes(tile, bytes)));
}

TEST_F(VectorTiles, AFailedRebuildSaysWhyAndLeavesTheCache) {
  const std::string url = Create("Town");
  ASSERT_EQ(Rebuild({"Town"}).status, JobStatus::kSucceeded);
  const JsonValue before = server_.Get(url);
  const auto expect_failure = [&](const std::vector<GPData>& inputs, const char* text) {
    const JobOutcome outcome = Rebuild(inputs);
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, HasSubstr(text));
    EXPECT_THAT(Names(Cache("Town").Parent()), ::testing::ElementsAre("VectorTileServer"));
    EXPECT_THAT(Names(Cache("Town")), ::testing::ElementsAre("resources", "root.json", "tile", "tilemap"));
  };

  expect_failure({"Village"}, "Service not found.");
  expect_failure({"Town", {}, {}, {}, {}, "{"}, "Invalid options parameter - not a json.");
  expect_failure({"Town", {}, 10.0, 1e9}, "no level between the scales");
  EXPECT_EQ(JsonValue(server_.Get(url)), before);
  ASSERT_OK((Cache("Town") / "root.json").Write("{}"));
  expect_failure({"Town"}, "Root.json doesn't have a tileInfo property.");
  ASSERT_OK(document_.Delete());
  expect_failure({"Town"}, "Msd file not found");
}

TEST_F(VectorTiles, ARefusedRebuildLeavesTheMarkOfTheRunningOne) {
  Create("Held");
  Create("Town");
  File hold;
  std::string held_job;
  ASSERT_OK(hold.Open(Cache("Held").Parent(), File::Mode::kRead));
  ASSERT_OK(hold.Lock(File::LockKind::kExclusive));
  ASSERT_OK(server_.SystemService("CachingControllers").SubmitJob("ManageVectorTileCache", {"Held"}, held_job));
  const FileSystemPath mark = Cache("Town") / "jobInfoLog";
  ASSERT_OK(mark.Write(JsonObject{{"jobId", held_job}}.ToString()));

  EXPECT_THAT(Rebuild({"Town"}).messages, HasSubstr("Cooking job already submitted or in progress."));
  EXPECT_THAT(Names(Cache("Town")), ::testing::ElementsAre("jobInfoLog", "root.json"));

  hold.Close();
  ASSERT_EQ(server_.WaitForJob(held_job).status, JobStatus::kSucceeded);
  EXPECT_EQ(Rebuild({"Town"}).status, JobStatus::kSucceeded);
  EXPECT_FALSE(mark.Exists());
}

TEST_F(VectorTiles, TheCacheFollowsTheServiceThroughEditRenameAndRemoval) {
  const std::string url = Create("City/Town");
  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("City/Town", kVectorTileServer, configuration));
  configuration.SetProperty("exportTilesAllowed", "True");
  configuration.SetProperty("maxExportTilesCount", "250 tiles");
  ASSERT_OK(server_.Admin().UpdateConfiguration(configuration));
  const JsonObject root = server_.Get(url);
  EXPECT_EQ(root["exportTilesAllowed"], JsonValue(true));
  EXPECT_EQ(root["maxExportTilesCount"], JsonValue(250));
  EXPECT_EQ(root["capabilities"].Text(), "TilesOnly");

  const std::string rename = server_.Connection().ServiceAdminUrl("City/Town", kVectorTileServer) + "/rename";
  ASSERT_OK(Cache("City/Taken").CreateDirectories());
  EXPECT_TRUE(FAILED(server_.Rest().Post(rename, {{"serviceNewName", "Taken"}})));
  EXPECT_THAT(server_.Log(), HasSubstr("Failed to rename cache: destination folder already exists."));
  ASSERT_OK(server_.Rest().Post(rename, {{"serviceNewName", "Village"}}));
  EXPECT_THAT(Names(Cache("City/Town").Parent().Parent()), ::testing::ElementsAre("Taken", "Village"));

  server_.Post(server_.Connection().ServiceAdminUrl("City/Village", kVectorTileServer) + "/delete");
  EXPECT_TRUE((Cache("City/Village") / "root.json").IsFile());
}

TEST_F(VectorTiles, ACacheByReferenceIsLeftAlone) {
  EXPECT_FALSE(server_.Get(Create("Town", {{"byRefToExtractedCache", "TRUE"}})).Has("exportTilesAllowed"));
  server_.Post(server_.Connection().ServiceAdminUrl("Town", kVectorTileServer) + "/rename",
               {{"serviceNewName", "Other"}});
  EXPECT_TRUE(Cache("Town").Exists());
}

TEST(VectorTileHooks, ReachRootJsonInTheCloudStoreOfAContainerisedServer) {
  const TestServer server({{"containerised", true}});
  DataStoreItem item;
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(server.Admin().GetManagedObjectStore4Tiles(item));
  ASSERT_OK(CacheUtils::GetCloudStore(item, store));
  ASSERT_OK(store->Upload(WriteTestFile("root.json", R"({"name": "Town"})"), "/tolvarcache/Town/root.json"));
  const auto create = [&](const char* name, const std::string& store_id) {
    const JsonObject properties{{"cacheStoreId", store_id}, {"pathInCachedStore", "/tolvarcache/Town"}};
    server.CreateService(name, kVectorTileServer, {{"properties", properties}});
  };

  create("Town", item.Id());
  std::string stored;
  ASSERT_OK(store->Read("/tolvarcache/Town/root.json", stored));
  EXPECT_EQ(stored,
            R"({"name":"Town","exportTilesAllowed":false,"maxExportTilesCount":100000,"capabilities":"TilesOnly"})");

  create("Lost", "nothing");
  const CapturedLog log;
  const PropertySet lost{{"CfgName", "Lost"}, {"CfgTypeName", kVectorTileServer}};
  EXPECT_EQ(MakeComObject<VectorTileServerConfigurationFactory>(nullptr)->OnStart(&server.Admin(), &lost), S_FALSE);
  EXPECT_THAT(log.Text(), HasSubstr("existing data store: nothing\nFailed to initialize the cloud store client."));
}

}  // namespace
}  // namespace zandrel
