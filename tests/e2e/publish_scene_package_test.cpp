#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/client/docdb/couch_db_client.h"
#include "platform/framework/files/gzip.h"
#include "support/couch_server.h"
#include "support/scene_packages.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Scene layer package items published through the portal publishing tool, as the portal asks the server to.
class PublishScenePackage : public ::testing::Test {
 protected:
  PublishScenePackage()
      : server_({{"documentStore",
                  JsonObject{{"url", couch_.Url()}, {"passwordFile", (couch_.Folder() / "admin.password").Text()}}},
                 // Short heartbeats, so that a client that dies is soon taken as lost.
                 {"workerHeartbeatSeconds", kHeartbeatSeconds}}) {}

  void SetUp() override {
    ASSERT_OK(client_.Connect(couch_.ConnectionString()));
    ASSERT_OK(client_.ListDBs(before_));
  }

  // The package's item.
  std::string AddItem(const std::string& name, const ScenePackageEntries& entries) {
    MultipartForm form;
    form.AddValuePart("title", name);
    form.AddValuePart("type", "Scene Package");
    form.AddFilePart("file", WriteScenePackage(TestFolder() / name / (name + ".slpk"), entries));
    JsonObject reply;
    EXPECT_OK(server_.Rest().PostMultipart(server_.SharingUrl() + "/content/users/admin/addItem", form, reply));
    return reply["id"].Text();
  }

  // PublishPortalService's arguments for the package's item as the service of that name.
  std::vector<std::string> Arguments(const std::string& id, const std::string& name) const {
    const JsonObject options{{"sourceUrl", server_.SharingUrl() + "/content/items/" + id + "/data"},
                             {"fileName", name + ".slpk"},
                             {"servicesPortalInfo", JsonArray{JsonObject{{"itemId", id}}}},
                             {"targetFolder", "Hosted"}};
    return {"uploadItemId=-1", "fileType=SCENEPACKAGE", "portalPubParameters=" + JsonObject{{"name", name}}.ToString(),
            "hostedServerPubOptions=" + options.ToString()};
  }

  ToolOutcome Publish(const std::string& name, const ScenePackageEntries& entries) {
    return server_.RunInside("PublishPortalService", Arguments(AddItem(name, entries), name));
  }

  std::vector<std::string> NewDatabases(std::string_view prefix) {
    std::vector<std::string> now;
    EXPECT_OK(client_.ListDBs(now));
    std::erase_if(now, [&](const std::string& db) { return !db.starts_with(prefix); });
    std::ranges::sort(now);
    return now;
  }

  bool ServiceExists(const std::string& name) const {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists(name, "SceneServer", exists));
    return exists;
  }

  static constexpr int kHeartbeatSeconds = 2;
  const CouchServer couch_;
  TestServer server_;
  CouchDBClient client_;
  std::vector<std::string> before_;
};

TEST_F(PublishScenePackage, MeshAndBuildingLayersBecomeServicesOverTheirDatabases) {
  const ScenePackageEntries mesh = MeshSceneEntries();
  const ToolOutcome published = Publish("town", mesh);
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const std::vector<std::string> town = NewDatabases("town_slpk_");
  ASSERT_EQ(town.size(), 1u);
  std::string geometry;
  std::string expected;
  ASSERT_OK(client_.GetAttachment(town[0], "nodes_0_resources", "nodes_0_geometries_0", geometry));
  ASSERT_OK(GunzipText(mesh.at("nodes/0/geometries/0.bin.gz"), expected));
  EXPECT_EQ(geometry, expected);
  const std::string service = server_.RestUrl() + "/services/Hosted/town/SceneServer/layers/0";
  EXPECT_EQ(server_.Get(service + "/nodes/0")["level"].AsInt(), 1);
  std::string served;
  ASSERT_OK(server_.Rest().GetBytes(service + "/nodes/0/geometries/0", served));
  EXPECT_EQ(served, expected);

  ASSERT_TRUE(Publish("campus", BuildingSceneEntries()).Succeeded());
  const std::vector<std::string> campus = NewDatabases("campus_slpk_");
  ASSERT_EQ(campus.size(), 3u);
  for (size_t i = 0; i < campus.size(); ++i) EXPECT_TRUE(campus[i].starts_with(fmt::format("campus_slpk_{}_", i)));
  EXPECT_TRUE(ServiceExists("Hosted/campus"));
}

// A deleted scene service takes the databases of its layers with it, sublayers' too, and leaves those of others.
TEST_F(PublishScenePackage, ADeletedServiceTakesItsDatabasesWithIt) {
  ASSERT_TRUE(Publish("town", MeshSceneEntries()).Succeeded());
  ASSERT_TRUE(Publish("campus", BuildingSceneEntries()).Succeeded());
  ASSERT_EQ(NewDatabases("campus_slpk_").size(), 3u);
  server_.Post(server_.AdminUrl() + "/services/Hosted/campus.SceneServer/delete");
  EXPECT_FALSE(ServiceExists("Hosted/campus"));
  EXPECT_THAT(NewDatabases("campus_slpk_"), testing::IsEmpty());
  EXPECT_EQ(NewDatabases("town_slpk_").size(), 1u);
  EXPECT_EQ(server_.Get(server_.RestUrl() + "/services/Hosted/town/SceneServer/layers/0/nodes/0")["level"].AsInt(), 1);
  server_.Post(server_.AdminUrl() + "/services/Hosted/town.SceneServer/delete");
  EXPECT_THAT(NewDatabases("town_slpk_"), testing::IsEmpty());
  EXPECT_THAT(server_.Log(), testing::HasSubstr("goes with the deleted service Hosted/town"));
}

TEST_F(PublishScenePackage, ADamagedEntryEndsTheRunWithNothingLeft) {
  ScenePackageEntries damaged = MeshSceneEntries();
  std::string& geometry = damaged["nodes/1/geometries/0.bin.gz"];
  geometry = geometry.substr(0, geometry.size() - 8);
  const ToolOutcome outcome = Publish("broken", damaged);
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_THAT(outcome.Messages("error"), ::testing::HasSubstr("scene layer"));
  std::vector<std::string> now;
  ASSERT_OK(client_.ListDBs(now));
  EXPECT_EQ(now, before_);
  EXPECT_FALSE(ServiceExists("Hosted/broken"));
}

// The portal's publish of a package in a job whose worker, or whose server with it, is killed once its database is
// there: the job fails, and leaves no service, no service item and no database; the same publish then succeeds.
TEST_F(PublishScenePackage, AKilledDeploymentLeavesNothingAndRunsAgain) {
  // Entries enough that the copy, which reads each by itself, is still going when the test kills it.
  ScenePackageEntries entries = MeshSceneEntries();
  for (int i = 0; i < 3000; ++i) entries[fmt::format("nodes/9/features/{}.json.gz", i)] = GzipBytes("{}");
  const std::string source = AddItem("large", entries);
  const auto publish = [&] {
    return server_
        .Post(server_.SharingUrl() + "/content/users/admin/publish",
              {{"itemId", source},
               {"filetype", "scenePackage"},
               {"publishParameters", JsonObject{{"name", "large"}}.ToString()}})["services"]
        .Elements()[0];
  };
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed" : "the worker killed");
    const JsonValue published = publish();
    ASSERT_TRUE(Eventually([&] { return !NewDatabases("large_slpk_").empty(); })) << server_.Log();
    const std::vector<pid_t> workers = server_.WorkerIds();
    if (server_too) server_.Stop(SIGKILL);
    for (const pid_t worker : workers) kill(worker, SIGKILL);
    if (server_too) server_.Start();
    EXPECT_EQ(server_.WaitForJob(published["jobId"].Text()).status, JobStatus::kFailed);
    EXPECT_TRUE(Eventually([&] { return NewDatabases("large_slpk_").empty(); })) << server_.Log();
    EXPECT_FALSE(ServiceExists("large"));
    JsonObject item;
    EXPECT_TRUE(
        FAILED(server_.Rest().Get(server_.SharingUrl() + "/content/items/" + published["serviceItemId"].Text(), item)));
  }
  const JsonValue again = publish();
  const JobOutcome rerun = server_.WaitForJob(again["jobId"].Text());
  ASSERT_EQ(rerun.status, JobStatus::kSucceeded) << rerun.messages;
  EXPECT_TRUE(ServiceExists("large"));
  EXPECT_EQ(NewDatabases("large_slpk_").size(), 1u);
}

// The same publish run in the client as the server would run it, killed while it fills its database, or with the
// server too, which then starts again: once the server has heard nothing from the client for three heartbeats, or at
// its start, neither the database nor the service is left, and the same publish then succeeds.
TEST_F(PublishScenePackage, AKilledClientsDeploymentLeavesNothingAndRunsAgain) {
  ScenePackageEntries entries = MeshSceneEntries();
  for (int i = 0; i < 3000; ++i) entries[fmt::format("nodes/9/features/{}.json.gz", i)] = GzipBytes("{}");
  const std::string item = AddItem("large", entries);
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed" : "the client killed");
    std::vector<std::string> command = Arguments(item, "large");
    command.insert(command.begin(), {BuiltProgram("zandrel"), "run", "PublishPortalService", "--json"});
    command.insert(command.end(), {"--server", server_.Root().Text()});
    Process client(command);
    ASSERT_TRUE(Eventually([&] { return !NewDatabases("large_slpk_").empty(); })) << client.Err();
    client.Signal(SIGSTOP);
    // The service is made once the copy has ended.
    ASSERT_FALSE(ServiceExists("Hosted/large")) << "The deployment had ended before its client was stopped.";
    const auto killed = std::chrono::steady_clock::now();
    if (server_too) server_.Stop(SIGKILL);
    client.Signal(SIGKILL);
    client.Wait();
    if (server_too) server_.Start();
    EXPECT_TRUE(Eventually([&] { return NewDatabases("large_slpk_").empty(); })) << server_.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              SlowBuildBound(std::chrono::seconds(kHeartbeatSeconds * 3 + 5)));
    EXPECT_FALSE(ServiceExists("Hosted/large"));
  }
  const ToolOutcome rerun = server_.RunInside("PublishPortalService", Arguments(item, "large"));
  ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
  EXPECT_TRUE(ServiceExists("Hosted/large"));
  EXPECT_EQ(NewDatabases("large_slpk_").size(), 1u);
}

}  // namespace
}  // namespace zandrel
