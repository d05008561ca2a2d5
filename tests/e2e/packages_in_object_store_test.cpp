
#include <signal.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "support/portal_publishing.h"
#include "support/s3_server.h"
#include "support/sample_data.h"
#include "support/scene_packages.h"
#include "support/test_server.h"
#include "support/testing.h"

// Packages deployed on a containerised server, whose caches go into its managed object store: a deployment that is
// killed, or that fails, leaves no objects there, and the same deployment then succeeds.
namespace zandrel {
namespace {

// The bucket's folder of the managed object store, and that of the caches in it.
constexpr std::string_view kCaches = "tiles/tolvarcache/";

struct Package {
  std::string file_name;
  std::string file_type;  // As PublishPortalService takes it.
  std::string service_type;
  std::string folder;  // Of the service.
};

// On the server's own folder, or in an S3 bucket.
class PackagesInObjectStore : public ::testing::TestWithParam<bool> {
 protected:
  PackagesInObjectStore() : server_(Settings(s3_)) {}

  static JsonObject Settings(const S3Server& s3) {
    // Short heartbeats, so that a client that dies is soon taken as lost.
    JsonObject settings{{"containerised", true}, {"workerHeartbeatSeconds", kHeartbeatSeconds}};
    if (GetParam()) settings.Set("managedObjectStore", s3.ConnectionString());
    return settings;
  }

  // The keys of the store's objects, or the paths of its files below the server's data folder.
  std::vector<std::string> Keys() const {
    if (GetParam()) return s3_.ListKeys();
    const FileSystemPath objects = server_.Root() / "data/objects";
    std::vector<FileSystemPath> files;
    EXPECT_OK(objects.ListFilesRecursively(files));
    std::vector<std::string> keys;
    for (const FileSystemPath& file : files) keys.push_back(file.Text().substr(objects.Text().size() + 1));
    std::ranges::sort(keys);
    return keys;
  }

  std::string AddItem(const FileSystemPath& file, const std::string& type) const {
    std::string id;
    EXPECT_OK(AddPortalFileItem(server_.Rest(), server_.SharingUrl(),
                                {.file = file, .type = type, .title = file.BaseName()}, id));
    return id;
  }

  // PublishPortalService's publish parameters and options for the package's item as a service of that name.
  std::pair<std::string, std::string> Publication(const std::string& item, const Package& package,
                                                  const std::string& name) const {
    const JsonObject options{
        {"sourceUrl", server_.SharingUrl() + "/content/items/" + item + "/data"},
        {"fileName", package.file_name},
        {"targetFolder", package.folder},
        {"servicesPortalInfo", JsonArray{JsonObject{{"type", package.service_type}, {"itemId", "a" + name}}}}};
    return {JsonObject{{"name", name}}.ToString(), options.ToString()};
  }

  std::vector<std::string> Arguments(const std::string& item, const Package& package, const std::string& name) const {
    const auto [parameters, options] = Publication(item, package, name);
    return {"uploadItemId=-1", "fileType=" + package.file_type, "portalPubParameters=" + parameters,
            "hostedServerPubOptions=" + options};
  }

  std::string Submit(const std::string& item, const Package& package, const std::string& name) const {
    const auto [parameters, options] = Publication(item, package, name);
    std::string id;
    EXPECT_OK(server_.SystemService("PublishingTools")
                  .SubmitJob("PublishPortalService", {"-1", package.file_type, parameters, options}, id));
    return id;
  }

  ToolOutcome RunWithFault(std::vector<std::string> arguments, int count, std::string& fault) const {
    return zandrel::RunWithFault(server_, "PublishPortalService", std::move(arguments), count, fault);
  }

  // The objects of the caches in the store. A listing while objects are written may fail, and is asked again.
  std::vector<std::string> CacheObjects() const {
    std::vector<std::string> keys;
    for (int attempt = 1;; ++attempt) {
      try {
        keys = Keys();
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 5) throw;
        Sleep(std::chrono::milliseconds(200));
      }
    }
    std::erase_if(keys, [](const std::string& key) { return !key.starts_with(kCaches); });
    return keys;
  }

  bool Exists(const Package& package, const std::string& name) const {
    bool exists = false;
    const std::string full = package.folder.empty() ? name : package.folder + "/" + name;
    EXPECT_OK(server_.Admin().ServiceExists(full, package.service_type, exists));
    return exists;
  }

  bool Started(const Package& package, const std::string& name) const {
    ServiceStatus status;
    const std::string full = package.folder.empty() ? name : package.folder + "/" + name;
    EXPECT_OK(server_.Admin().GetConfigurationStatus(full, package.service_type, status));
    return status.started;
  }

  // A deployment in a job, held once its first objects are in the store by stopping its worker, and killed with the
  // worker, or with the server too: the job fails, and leaves no service and no object; the same deployment then
  // succeeds.
  void ExpectAKilledDeploymentLeavesNoObjects(const std::string& item, const Package& package) {
    for (const bool server_too : {false, true}) {
      SCOPED_TRACE(server_too ? "the server killed" : "the worker killed");
      std::vector<std::string> before;
      const auto submit = [&](const std::string& name) {
        before = CacheObjects();
        return Submit(item, package, name);
      };
      // The store may not list while the copy writes.
      const auto written = [&](const std::string&) {
        try {
          return CacheObjects().size() > before.size() + 1;
        } catch (const std::runtime_error&) {
          return false;
        }
      };
      const auto [name, job] = server_.HoldJob(server_too ? "Lanes" : "Roads", submit, written);
      server_.KillWorkers(server_too);
      EXPECT_EQ(server_.WaitForJob(job).status, JobStatus::kFailed);
      // The server settles what a job left only once it has ended.
      EXPECT_TRUE(Eventually([&] { return !Exists(package, name); })) << server_.Log();
      EXPECT_TRUE(Eventually([&] { return CacheObjects() == before; })) << server_.Log();

      const JobOutcome rerun = server_.WaitForJob(Submit(item, package, name));
      ASSERT_EQ(rerun.status, JobStatus::kSucceeded) << rerun.messages;
      EXPECT_TRUE(Exists(package, name));
      EXPECT_GT(CacheObjects().size(), before.size());
    }
  }

  // A deployment that the client runs as the server would, stopped by SIGSTOP once its service stands and before it
  // has started it. The client starts the service last: one that has started has ended the deployment before it was
  // stopped, and another run is held. `name` and `before` are the service's name and the cache objects before the run.
  std::unique_ptr<Process> HoldClient(const std::string& item, const Package& package, std::string_view prefix,
                                      std::string& name, std::vector<std::string>& before) const {
    for (int tried = 0; tried < 5; ++tried) {
      name = fmt::format("{}{}", prefix, tried);
      before = CacheObjects();
      std::vector<std::string> command = Arguments(item, package, name);
      command.insert(command.begin(), {BuiltProgram("zandrel"), "run", "PublishPortalService", "--json"});
      command.insert(command.end(), {"--server", server_.Root().Text()});
      auto client = std::make_unique<Process>(command);
      if (!Eventually([&] { return Exists(package, name); })) {
        ADD_FAILURE() << client->Err();
        return nullptr;
      }
      client->Signal(SIGSTOP);
      if (!Started(package, name)) return client;
      client->Signal(SIGCONT);
      EXPECT_EQ(client->Wait().exit_status, 0) << client->Err();
    }
    ADD_FAILURE() << "Each deployment had ended before its client could be stopped.";
    return nullptr;
  }

  // A deployment held in its client, killed, or with the server too, which then starts again: once the server has
  // heard nothing from the client for three heartbeats, or at its start, neither the service nor an object is left,
  // and the same deployment then succeeds.
  void ExpectAKilledClientLeavesNoObjects(const std::string& item, const Package& package) {
    for (const bool server_too : {false, true}) {
      SCOPED_TRACE(server_too ? "the server killed" : "the client killed");
      std::string name;
      std::vector<std::string> before;
      const std::unique_ptr<Process> client =
          HoldClient(item, package, server_too ? "Avenues" : "Streets", name, before);
      ASSERT_TRUE(client);
      const auto killed = std::chrono::steady_clock::now();
      if (server_too) server_.Stop(SIGKILL);
      client->Signal(SIGKILL);
      client->Wait();
      if (server_too) {
        server_.Start();
      } else {
        EXPECT_TRUE(Exists(package, name)) << "The client had ended the deployment before it was killed.";
      }
      EXPECT_TRUE(Eventually([&] { return !Exists(package, name) && CacheObjects() == before; })) << server_.Log();
      EXPECT_LT(std::chrono::steady_clock::now() - killed,
                SlowBuildBound(std::chrono::seconds(kHeartbeatSeconds * 3 + 5)));
      ExpectTheDeploymentRunsAgain(item, package, name, before);
    }
  }

  // A deployment held in its client for longer than the server waits for a heartbeat, or while the server starts
  // again on another port, and then let go: the server has taken the run as lost and removed what it was making, and
  // the client, which lives on, fails saying so, or that it cannot tell the server that the run ended, rather than
  // report a deployment that is no longer there.
  void ExpectAFrozenClientFails(const std::string& item, const Package& package) {
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "the server started again" : "the server waited");
      std::string name;
      std::vector<std::string> before;
      const std::unique_ptr<Process> client = HoldClient(item, package, restarted ? "Roads" : "Lanes", name, before);
      ASSERT_TRUE(client);
      if (restarted) {
        server_.Stop(SIGKILL);
        server_.Start();
      }
      EXPECT_TRUE(Eventually([&] { return !Exists(package, name) && CacheObjects() == before; })) << server_.Log();
      client->Signal(SIGCONT);
      const ProcessResult result = client->Wait();
      EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
      ToolOutcome outcome{result.exit_status};
      ASSERT_OK(JsonObject::Parse(result.out, outcome.json)) << result.err;
      EXPECT_FALSE(outcome.json["succeeded"].AsBool().value_or(true));
      EXPECT_THAT(outcome.Messages("error"),
                  ::testing::HasSubstr(restarted ? "could not be told that this run ended" : "took this run as lost"));
      EXPECT_FALSE(Exists(package, name));
      EXPECT_TRUE(Eventually([&] { return CacheObjects() == before; })) << server_.Log();
      ExpectTheDeploymentRunsAgain(item, package, name, before);
    }
  }

  void ExpectTheDeploymentRunsAgain(const std::string& item, const Package& package, const std::string& name,
                                    const std::vector<std::string>& before) const {
    std::string fault;
    const ToolOutcome rerun = RunWithFault(Arguments(item, package, name), 0, fault);
    ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
    EXPECT_TRUE(Exists(package, name));
    EXPECT_GT(CacheObjects().size(), before.size());
  }

  // The deployment run with its first, then each `stride`th, operation failing, each under a name of its own, until a
  // run reaches no fault: each run that failed says why and leaves no service and no object, and then succeeds.
  void ExpectAFailedDeploymentLeavesNoObjects(const std::string& item, const Package& package, int stride) {
    int failed = 0;
    for (int count = 1; count < 400; count += stride) {
      const std::string name = fmt::format("F{}", count);
      const std::vector<std::string> before = CacheObjects();
      std::string fault;
      const ToolOutcome outcome = RunWithFault(Arguments(item, package, name), count, fault);
      if (fault.empty()) {
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
        EXPECT_GT(failed, 1) << "Too few runs reached a fault.";
        return;
      }
      SCOPED_TRACE(fault);
      if (outcome.Succeeded()) continue;
      ++failed;
      EXPECT_FALSE(outcome.Messages("error").empty());
      EXPECT_FALSE(Exists(package, name));
      EXPECT_EQ(CacheObjects(), before) << outcome.Messages();
      const ToolOutcome again = RunWithFault(Arguments(item, package, name), 0, fault);
      ASSERT_TRUE(again.Succeeded()) << again.Messages();
      EXPECT_TRUE(Exists(package, name));
      EXPECT_GT(CacheObjects().size(), before.size());
      if (::testing::Test::HasFailure()) return;
    }
    ADD_FAILURE() << "The deployment still reaches a fault.";
  }

  // A deleted service takes its object tree with it, and leaves that of another service of the same package.
  void ExpectADeletedServiceTakesItsObjects(const std::string& item, const Package& package) {
    // Each service of its own item, which the names give.
    const std::string kept = package.service_type + "Kept";
    const std::string deleted = package.service_type + "Deleted";
    const std::vector<std::string> before = CacheObjects();
    std::string fault;
    const ToolOutcome first = RunWithFault(Arguments(item, package, kept), 0, fault);
    ASSERT_TRUE(first.Succeeded()) << first.Messages();
    const std::vector<std::string> objects_kept = CacheObjects();
    ASSERT_GT(objects_kept.size(), before.size());
    const ToolOutcome second = RunWithFault(Arguments(item, package, deleted), 0, fault);
    ASSERT_TRUE(second.Succeeded()) << second.Messages();
    ASSERT_GT(CacheObjects().size(), objects_kept.size());
    const std::string folder = package.folder.empty() ? "" : package.folder + "/";
    server_.Post(fmt::format("{}/services/{}{}.{}/delete", server_.AdminUrl(), folder, deleted, package.service_type));
    EXPECT_FALSE(Exists(package, deleted));
    EXPECT_TRUE(Eventually([&] { return CacheObjects() == objects_kept; })) << server_.Log();
    EXPECT_TRUE(Exists(package, kept));
    EXPECT_THAT(server_.Log(), ::testing::HasSubstr("goes with the deleted service " + folder + deleted));
  }

  // A vector tile package of the sample map, made on a server of its own.
  static FileSystemPath VectorTilePackage() {
    const TestServer source;
    const FileSystemPath package = TestFolder() / "base.vtpk";
    ExportSampleVectorTilePackage(source, package);
    return package;
  }

  // A tile package of the demo's map with two levels, made on a server of its own.
  static FileSystemPath CompactTilePackage() {
    const TestServer source;
    const std::string service = "input_service=" + source.CreateMapService("City/Cooked");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{service, "scales_type=CUSTOM", "num_of_scales=2",
                                   "scales=755905.511811;377952.755906", "tile_origin=-3256800 3296800",
                                   "cache_tile_format=PNG32"},
          std::vector<std::string>{service},
          std::vector<std::string>{service, "target_cache_path=out", "export_cache_type=TILE_PACKAGE",
                                   "storage_format_type=COMPACT_V2"}}) {
      const std::string tool = arguments.size() == 6   ? "CreateMapServerCache"
                               : arguments.size() == 1 ? "ManageMapServerCacheTiles"
                                                       : "ExportMapServerCache";
      EXPECT_OK((TestFolder() / "out").CreateDirectories());
      const ToolOutcome outcome = source.Run(tool, arguments);
      EXPECT_TRUE(outcome.Succeeded()) << tool << '\n' << outcome.Messages();
    }
    return TestFolder() / "out/Layers.tpkx";
  }

  // A scene layer package of one mesh layer, with `padding` more entries for the copy to take time over.
  static FileSystemPath ScenePackage(int padding) {
    ScenePackageEntries entries = MeshSceneEntries();
    for (int i = 0; i < padding; ++i) entries[fmt::format("nodes/9/features/{}.json.gz", i)] = GzipBytes("{}");
    return WriteScenePackage(TestFolder() / fmt::format("town{}.slpk", padding), entries);
  }

  static constexpr int kHeartbeatSeconds = 2;
  static inline const Package kCompactTiles{"Layers.tpkx", "COMPACTTILEPACKAGE", "MapServer", ""};

  const S3Server s3_;
  TestServer server_;
};

TEST_P(PackagesInObjectStore, AKilledScenePackageDeploymentLeavesNoObjects) {
  const FileSystemPath package = ScenePackage(3000);
  ExpectAKilledDeploymentLeavesNoObjects(AddItem(package, "Scene Package"),
                                         {package.FileName(), "SCENEPACKAGE", "SceneServer", "Hosted"});
}

TEST_P(PackagesInObjectStore, AKilledClientsTilePackageDeploymentLeavesNoObjects) {
  const FileSystemPath package = CompactTilePackage();
  ExpectAKilledClientLeavesNoObjects(AddItem(package, "Compact Tile Package"), kCompactTiles);
}

TEST_P(PackagesInObjectStore, AFrozenClientsTilePackageDeploymentFailsAndLeavesNoObjects) {
  const FileSystemPath package = CompactTilePackage();
  ExpectAFrozenClientFails(AddItem(package, "Compact Tile Package"), kCompactTiles);
}

TEST_P(PackagesInObjectStore, AKilledClientsScenePackageDeploymentLeavesNoObjects) {
  const FileSystemPath package = ScenePackage(3000);
  ExpectAKilledClientLeavesNoObjects(AddItem(package, "Scene Package"),
                                     {package.FileName(), "SCENEPACKAGE", "SceneServer", "Hosted"});
}

// Frozen in the middle of its copy, the client goes on writing when it is let go, after the server deleted its folder.
TEST_P(PackagesInObjectStore, AFrozenClientsScenePackageDeploymentFailsAndLeavesNoObjects) {
  const FileSystemPath file = ScenePackage(3000);
  const Package package{file.FileName(), "SCENEPACKAGE", "SceneServer", "Hosted"};
  const std::string item = AddItem(file, "Scene Package");
  const std::vector<std::string> before = CacheObjects();
  std::vector<std::string> command = Arguments(item, package, "Blocks");
  command.insert(command.begin(), {BuiltProgram("zandrel"), "run", "PublishPortalService", "--json"});
  command.insert(command.end(), {"--server", server_.Root().Text()});
  Process client(command);
  // The store may not list while the copy writes.
  ASSERT_TRUE(Eventually([&] {
    try {
      return CacheObjects().size() > before.size() + 1;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  client.Signal(SIGSTOP);
  ASSERT_TRUE(client.Out().empty()) << "The deployment had ended before its client was stopped.";
  // The server has deleted the folder, twice a second apart, when it says so.
  EXPECT_TRUE(Eventually([&] { return server_.Log().find("ended before a service held") != std::string::npos; }))
      << server_.Log();
  EXPECT_EQ(CacheObjects(), before);
  client.Signal(SIGCONT);
  const ProcessResult result = client.Wait();
  EXPECT_EQ(result.exit_status, 1) << result.err;
  ToolOutcome outcome{result.exit_status};
  ASSERT_OK(JsonObject::Parse(result.out, outcome.json)) << result.err;
  EXPECT_THAT(outcome.Messages("error"), ::testing::HasSubstr("took this run as lost"));
  EXPECT_FALSE(Exists(package, "Blocks"));
  EXPECT_EQ(CacheObjects(), before) << server_.Log();
}

TEST_P(PackagesInObjectStore, AFailedTilePackageDeploymentLeavesNoObjects) {
  const FileSystemPath package = CompactTilePackage();
  ExpectAFailedDeploymentLeavesNoObjects(AddItem(package, "Compact Tile Package"), kCompactTiles, 2);
}

TEST_P(PackagesInObjectStore, AFailedScenePackageDeploymentLeavesNoObjects) {
  const FileSystemPath package = ScenePackage(0);
  ExpectAFailedDeploymentLeavesNoObjects(AddItem(package, "Scene Package"),
                                         {package.FileName(), "SCENEPACKAGE", "SceneServer", "Hosted"}, 1);
}

TEST_P(PackagesInObjectStore, ADeletedServiceTakesItsObjectsWithIt) {
  const FileSystemPath scene = ScenePackage(0);
  const FileSystemPath tiles = CompactTilePackage();
  const FileSystemPath vector_tiles = VectorTilePackage();
  const struct {
    FileSystemPath file;
    std::string item_type;
    Package package;
  } cases[] = {
      {scene, "Scene Package", {scene.FileName(), "SCENEPACKAGE", "SceneServer", "Hosted"}},
      {tiles, "Compact Tile Package", kCompactTiles},
      {vector_tiles, "Vector Tile Package", {vector_tiles.FileName(), "VECTORTILEPACKAGE", "VectorTileServer", "City"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package.file_type);
    ExpectADeletedServiceTakesItsObjects(AddItem(c.file, c.item_type), c.package);
  }
}

INSTANTIATE_TEST_SUITE_P(FolderAndS3, PackagesInObjectStore, ::testing::Bool());

}  // namespace
}  // namespace zandrel
