#include "datastores/refresh/refresh_map_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "module/hosting/admin_connection.h"
#include "platform/client/admin/registered_database.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/mapping/document/service_map.h"
#include "support/postgres_server.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr std::string_view kDataId = "0123456789abcdef0123456789abcdef";

// A map over a warehouse table: a layer over the table, and a query layer over some of its rows.
class WarehouseMapTest : public ::testing::Test {
 protected:
  explicit WarehouseMapTest(bool containerised) : server_{{{"instances", 1}, {"containerised", containerised}}} {}

  void SetUp() override {
    database_.Sql(
        "CREATE TABLE parcels (pid integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
        "INSERT INTO parcels VALUES (1, 'one', 'SRID=4326;POINT(1 1)'), (2, 'two', 'SRID=4326;POINT(2 2)');");
    warehouse_ = database_.ConnectionString(true);
    server_.Enter();

    MapDocument document;
    ASSERT_OK(NewServiceMapDocument(document));
    DataSources sources;
    Layer* added = nullptr;
    ASSERT_OK(CreateMapMember(sources, {.dataset = "parcels", .connection_string = warehouse_}, LayerType::kFeature,
                              document.maps[0], added));
    const DataConnection query{.dataset = "later",
                               .connection_string = warehouse_,
                               .query = {.sql = "SELECT pid, name, shape FROM parcels WHERE pid > 1",
                                         .object_id_fields = {"pid"},
                                         .geometry_field = "shape",
                                         .geometry_type = GeometryType::kPoint,
                                         .spatial_reference = SpatialReference::Wgs84()}};
    ASSERT_OK(CreateMapMember(sources, query, LayerType::kFeature, document.maps[0], added));
    ASSERT_OK(remote_.Parent().CreateDirectories());
    ASSERT_OK(document.Save(remote_));
  }

  ServerAdmin Admin() const {
    ServerAdmin admin;
    EXPECT_OK(ZandrelHelper::GetInServerObjectManager(admin));
    return admin;
  }

  // The service's configuration as the publish gives it: the remote document, and `more` properties beside it.
  ServiceConfiguration Configuration(const JsonObject& more = {}) const {
    JsonObject properties{{"filePath", remote_.Text()}, {"serviceDataId", kDataId}};
    for (const auto& [name, value] : more) properties.Set(name, value);
    return ServiceConfiguration("Warehouse",
                                JsonObject{{"serviceName", "Map"}, {"type", "MapServer"}, {"properties", properties}});
  }

  // The first snapshots, as the publish makes them, kept: the configuration then names the local document.
  HRESULT CreateSnapshots(ServiceConfiguration& configuration, JsonObject& results) const {
    const ServerMsgMgr messages;
    const auto guard = AutoDeleteSnapshot::Create(&messages);
    RefreshMapService first(&messages, Admin(), TestFolder());
    RETURN_IF_FAILED(first.CreateSnapshotsFirstTime(configuration, guard, results));
    guard->Keep();
    return S_OK;
  }

  // The service Warehouse/Map over the local document, which names the remote one.
  void Publish(const FileSystemPath& local) {
    server_.CreateMapService(
        "Warehouse/Map", {{"properties", JsonObject{{"remoteMsdPath", remote_.Text()}, {"serviceDataId", kDataId}}}},
        local);
  }

  // A refresh of Warehouse/Map, whose job's folder takes the document before.
  HRESULT Refresh(const FileSystemPath& job, JsonObject& results) const {
    RETURN_IF_FAILED(job.CreateDirectories());
    const ServerMsgMgr messages;
    RefreshMapService refresh(&messages, Admin(), job);
    return refresh.RefreshSnapshots("Map", "MapServer", "Warehouse", results);
  }

  // The rows that a layer of the service answers with.
  std::vector<std::string> Names(int layer) const {
    const JsonObject answer =
        server_.Get(server_.RestUrl() + "/services/Warehouse/Map/MapServer/" + std::to_string(layer) + "/query",
                    {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
    std::vector<std::string> names;
    for (const JsonValue& feature : answer["features"].Elements())
      names.push_back(feature["attributes"]["name"].Text());
    return names;
  }

  std::string SnapshotTables() const {
    DataStoreItem item;
    EXPECT_OK(server_.Admin().GetManagedEgdbDataStoreItem(item));
    WorkspacePtr managed;
    EXPECT_OK(GetEgdbWithDSID(item, managed));
    std::vector<DatasetName> names;
    EXPECT_OK(managed->GetDatasetNames(DatasetType::kAny, names));
    std::string listed;
    for (const DatasetName& name : names) {
      const std::string table = ParseTableName(name.name).table;
      if (table.starts_with("svc")) listed += table.substr(36) + ",";
    }
    return listed;
  }

  PostgresDatabase database_;
  TestServer server_;
  std::string warehouse_;
  FileSystemPath remote_ = TestFolder() / "published" / "remote.msd";
};

// On a containerised server (true) the documents travel in the service's input folder.
class RefreshMapServiceTest : public WarehouseMapTest, public ::testing::WithParamInterface<bool> {
 protected:
  RefreshMapServiceTest() : WarehouseMapTest(GetParam()) {}
};

TEST_P(RefreshMapServiceTest, SnapshotsAreMadeForANewDocumentAndRefreshedIntoAnother) {
  ServiceConfiguration configuration = Configuration();
  JsonObject created;
  ASSERT_OK(CreateSnapshots(configuration, created));
  EXPECT_EQ(created["refreshResults"]["layers"].Elements().Size(), 2U);
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr1,");
  FileSystemPath local = configuration.Property("filePath");
  EXPECT_NE(local, remote_);
  EXPECT_EQ(local.Parent(), remote_.Parent());
  EXPECT_EQ(configuration.Property("remoteMsdPath"), remote_.Text());

  // A containerised server is sent the documents' folder, and names them where it unpacked it.
  FileSystemPath remote = remote_;
  Publish(local);
  if (GetParam()) {
    ServiceConfiguration published;
    ASSERT_OK(server_.Admin().GetConfiguration("Warehouse/Map", "MapServer", published));
    local = published.Property("filePath");
    remote = local.Parent() / remote_.FileName();
    ASSERT_TRUE(remote.IsFile());
    published.SetProperty("remoteMsdPath", remote.Text());
    ASSERT_OK(server_.Admin().UpdateConfiguration(published));
  }
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Names(1), (std::vector<std::string>{"two"}));

  database_.Sql("INSERT INTO parcels VALUES (3, 'three', 'SRID=4326;POINT(3 3)');");
  const FileSystemPath job = TestFolder() / "job";
  JsonObject results;
  ASSERT_OK(Refresh(job, results));
  EXPECT_EQ(results["folder"].Text(), "Warehouse");
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Names(1), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(SnapshotTables(), "lyr0_1,lyr1_1,");  // The old ones are gone.
  // The published document stays; the one before moved into the job's folder.
  EXPECT_TRUE(remote.IsFile());
  EXPECT_FALSE(local.Exists());
  EXPECT_TRUE((job / local.FileName()).IsFile());
  ServiceConfiguration refreshed;
  ASSERT_OK(server_.Admin().GetConfiguration("Warehouse/Map", "MapServer", refreshed));
  const FileSystemPath current = refreshed.Property("filePath");
  EXPECT_EQ(current.Parent(), remote.Parent());
  EXPECT_TRUE(current.IsFile());
}

class OnPremisesTest : public WarehouseMapTest {
 protected:
  OnPremisesTest() : WarehouseMapTest(false) {}
};

// A layer that the service serves from a materialized view keeps reading it: only the layers asked for get snapshots.
TEST_F(OnPremisesTest, ALayerServedFromAMaterializedViewKeepsIt) {
  database_.Sql("CREATE MATERIALIZED VIEW later_mv AS SELECT pid, name, shape FROM parcels WHERE pid > 1;");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(remote_, document));
  document.maps[0].layers[1].data.query.materialized_view = "later_mv";
  ASSERT_OK(document.Save(remote_));
  ServiceConfiguration configuration =
      Configuration({{"serviceInfo", R"({"usesCdwData": true, "layers": [{"id": 0, "createSnapshot": true},
                                          {"id": 1, "createMaterializedView": true}]})"}});
  JsonObject results;
  ASSERT_OK(CreateSnapshots(configuration, results));
  EXPECT_EQ(SnapshotTables(), "lyr0,");
  EXPECT_EQ(results["refreshResults"]["layers"].Elements().Size(), 1U);
  MapDocument local;
  ASSERT_OK(MapDocument::Load(FileSystemPath(configuration.Property("filePath")), local));
  EXPECT_EQ(local.maps[0].layers[1].data.connection_string, warehouse_);
  EXPECT_EQ(local.maps[0].layers[1].data.query.materialized_view, "later_mv");
  EXPECT_NE(local.maps[0].layers[0].data.connection_string, warehouse_);
}

// A snapshot that is gone frees its name for the new copy, which the removal of the old ones then leaves alone.
TEST_F(OnPremisesTest, ARefreshAfterASnapshotWentMissingKeepsTheNewCopyOfItsName) {
  ServiceConfiguration configuration = Configuration();
  JsonObject created;
  ASSERT_OK(CreateSnapshots(configuration, created));
  Publish(FileSystemPath(configuration.Property("filePath")));
  DataStoreItem item;
  ASSERT_OK(server_.Admin().GetManagedEgdbDataStoreItem(item));
  WorkspacePtr managed;
  ASSERT_OK(GetEgdbWithDSID(item, managed));
  TablePtr gone;
  ASSERT_OK(managed->OpenTable(fmt::format("svc{}_lyr0", kDataId), gone));
  ASSERT_OK(gone->Delete());
  gone.reset();

  JsonObject results;
  ASSERT_OK(Refresh(TestFolder() / "job", results));
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr1_1,");
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two"}));
}

// Query layers go by names of their own choosing, which may be alike: each still gets the snapshot of its own query.
TEST_F(OnPremisesTest, QueryLayersOfOneNameGetTheirOwnSnapshots) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(remote_, document));
  DataConnection first = document.maps[0].layers[1].data;
  first.query.sql = "SELECT pid, name, shape FROM parcels WHERE pid = 1";
  DataSources sources;
  Layer* added = nullptr;
  ASSERT_OK(CreateMapMember(sources, first, LayerType::kFeature, document.maps[0], added));
  ASSERT_OK(document.Save(remote_));
  ServiceConfiguration configuration = Configuration();
  JsonObject results;
  ASSERT_OK(CreateSnapshots(configuration, results));
  MapDocument local;
  ASSERT_OK(MapDocument::Load(FileSystemPath(configuration.Property("filePath")), local));
  ASSERT_EQ(local.maps[0].layers.size(), 3U);
  EXPECT_THAT(local.maps[0].layers[1].data.dataset, ::testing::EndsWith("_lyr1"));
  EXPECT_THAT(local.maps[0].layers[2].data.dataset, ::testing::EndsWith("_lyr2"));
}

// Two warehouses with a table of one name: each layer reads the snapshot of its own warehouse's table.
TEST_F(OnPremisesTest, TablesOfOneNameInTwoWarehousesGetTheirOwnSnapshots) {
  const PostgresDatabase other;
  other.Sql(
      "CREATE TABLE parcels (pid integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
      "INSERT INTO parcels VALUES (7, 'far', 'SRID=4326;POINT(7 7)');");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(remote_, document));
  DataSources sources;
  Layer* added = nullptr;
  ASSERT_OK(CreateMapMember(sources, {.dataset = "parcels", .connection_string = other.ConnectionString(true)},
                            LayerType::kFeature, document.maps[0], added));
  ASSERT_OK(document.Save(remote_));
  ServiceConfiguration configuration = Configuration();
  JsonObject created;
  ASSERT_OK(CreateSnapshots(configuration, created));
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr1,lyr2,");
  Publish(FileSystemPath(configuration.Property("filePath")));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"far"}));
}

// A refresh while another of the service is under way, as its job log tells, is refused with 3383 and leaves both that
// log and the service's folder as they were.
TEST_F(OnPremisesTest, ARefreshIsRefusedWhileAnotherIsUnderWay) {
  const FileSystemPath local = remote_.Parent() / "local.msd";
  ASSERT_OK(remote_.CopyTo(local));
  server_.CreateMapService(
      "Map", {{"properties", JsonObject{{"remoteMsdPath", remote_.Text()}, {"serviceDataId", kDataId}}}}, local);
  // A job that stays under way while its worker is suspended.
  const GPServer tools = server_.SystemService("PublishingTools");
  ASSERT_EQ(server_.RunJob("PublishingTools", "AvailableFonts").status, JobStatus::kSucceeded);
  const pid_t worker = server_.WorkerIds().at(0);
  kill(worker, SIGSTOP);
  std::string running;
  ASSERT_OK(tools.SubmitJob("AvailableFonts", {}, running));
  EXPECT_TRUE(Eventually([&] {
    JobStatus status{};
    return SUCCEEDED(tools.GetJobStatus(running, status)) && status == JobStatus::kExecuting;
  }));
  const FileSystemPath log = remote_.Parent() / "jobInfoLog";
  ASSERT_OK(log.Write(JsonObject{{"jobId", running}}.ToString()));

  const ComPtr<IGPMessages> messages = NewGPMessages();
  const ServerMsgMgr manager(messages.Get(), nullptr);
  JsonObject results;
  RefreshMapService refresh(&manager, Admin(), TestFolder());
  EXPECT_EQ(refresh.RefreshSnapshots("Map", "MapServer", "", results), E_FAIL);
  kill(worker, SIGCONT);
  ASSERT_FALSE(messages->All().empty());
  EXPECT_EQ(messages->All().back().code, 3383);
  EXPECT_TRUE(log.IsFile());
  std::vector<FileSystemPath> files;
  ASSERT_OK(remote_.Parent().List(files));
  EXPECT_EQ(files.size(), 3U);  // The two documents and the log.
  EXPECT_EQ(SnapshotTables(), "");
  server_.WaitForJob(running);
}

INSTANTIATE_TEST_SUITE_P(Deployments, RefreshMapServiceTest, ::testing::Bool(),
                         [](const auto& deployment) { return deployment.param ? "Containerised" : "OnPremises"; });

}  // namespace
}  // namespace zandrel
