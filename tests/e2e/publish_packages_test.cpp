/*
 * Takes tile packages from export to running service and checks that the service holds what the
 * package held. The fixture cooks a small cache, adds a package as a portal item and publishes
 * from that item's data URL, which AddItem hands to Publish. The tests then compare bundles or
 * tiles with their source, try names that must be refused, and kill deployments midway to see that
 * a second run succeeds. The last test publishes to servers of its own with other settings, and
 * uses the fixture's server only to make the package.
 */
#include <signal.h>

#include "platform/framework/text/text.h"
#include "support/s3_server.h"
#include "support/sample_data.h"
#include "support/stored_tiles.h"
#include "support/test_server.h"

// Tile, compact tile and vector tile packages, exported by the cache tools, added to the portal and deployed with the
// publish tool as hosted services, whose caches are copied by ranges.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds a new fixture, and so a new server, for each test, which lets the tests reuse
// service names such as Streets and Roads. The static helpers take the server as an argument
// because one test publishes to servers other than `server_`.
class PackageItems : public ::testing::Test {
 protected:
  // A fatal assertion cannot be used in a function that returns a value, so a failed tool is
  // recorded here and the test goes on with its outcome.
  ToolOutcome Run(const std::string& tool, std::vector<std::string> arguments) const {
    ToolOutcome outcome = server_.Run(tool, std::move(arguments));
    EXPECT_TRUE(outcome.Succeeded()) << tool << '\n' << outcome.Messages() << server_.Log();
    return outcome;
  }

  // Returns the new item's id and sets `data_url` to the address from which the publish tool
  // fetches the package. The item's type is just "Package"; which kind it is gets said later, by
  // the `file_type` given to Publish.
  static std::string AddItem(const TestServer& server, const FileSystemPath& package, std::string& data_url) {
    MultipartForm form;
    form.AddValuePart("title", package.BaseName());
    form.AddValuePart("type", "Package");
    form.AddValuePart("f", "json");
    form.AddFilePart("file", package);
    JsonObject reply;
    EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
    data_url = server.SharingUrl() + "/content/items/" + reply["id"].Text() + "/data";
    return reply["id"].Text();
  }

  // `zandrel run PublishPortalService` as the server runs it, for an item that the portal keeps.
  static ToolOutcome Publish(const TestServer& server, const std::string& file_type, const std::string& data_url,
                             const std::string& file_name, const std::string& name, const std::string& folder,
                             const std::string& service_type) {
    const JsonObject options{
        {"sourceUrl", data_url},
        {"fileName", file_name},
        {"targetFolder", folder},
        {"servicesPortalInfo", JsonArray{JsonObject{{"type", service_type}, {"itemId", "a" + file_type}}}}};
    // The package is found through `sourceUrl` in the options and not through an upload, unlike a
    // service definition that was uploaded first.
    return server.RunInside("PublishPortalService", {"uploadItemId=-1", "fileType=" + file_type,
                                                     "portalPubParameters=" + JsonObject{{"name", name}}.ToString(),
                                                     "hostedServerPubOptions=" + options.ToString()});
  }

  // Asks for a new token at each call, at the server's current address, so no token is kept
  // between requests.
  std::string Token() const {
    return server_
        .Post(server_.AdminUrl() + "/generateToken",
              {{"username", "admin"}, {"password", server_.AdministratorPassword()}})["token"]
        .Text();
  }

  // What curl gets of a URL, through a shell pipe after it.
  ProcessResult Curl(const std::string& url, const std::string& pipe) const {
    // With -f curl exits with an error on an HTTP failure, which is how a test sees that a
    // resource is absent. If `pipe` starts another command, the exit status is that command's and
    // not curl's; with a plain redirection it stays curl's.
    return RunProgram({"sh", "-c", fmt::format("curl -sf -H 'Authorization: Bearer {}' '{}' {}", Token(), url, pipe)});
  }

  // The map service City/Cooked with its cache cooked: two levels of four tiles.
  std::string CookedService() const {
    // Kept in the form of a tool argument, so that callers can pass the result straight to the
    // export tool. The "out" folder made below is the target path of those exports.
    const std::string service = "input_service=" + server_.CreateMapService("City/Cooked");
    // The second scale is half the first, which gives the two levels; at four tiles each, the test
    // of the served tiles expects 2 x 4 = 8.
    Run("CreateMapServerCache", {service, "scales_type=CUSTOM", "num_of_scales=2", "scales=755905.511811;377952.755906",
                                 "tile_origin=-3256800 3296800", "cache_tile_format=PNG32"});
    Run("ManageMapServerCacheTiles", {service});
    EXPECT_OK((TestFolder() / "out").CreateDirectories());
    return service;
  }

  // Asks the server where its caches lie, so the tests do not depend on a fixed layout under its
  // root.
  FileSystemPath CacheDirectory() const {
    ServerDirectory cache;
    EXPECT_OK(server_.Admin().GetServerDirectory(ServerDirectoryType::kCache, cache));
    return cache.physical_path;
  }

  // Every file of the test's folder but the server's own, with its size.
  std::map<std::string, int64_t> FilesOutsideTheServer() const {
    // Taken before and after refused publishes and compared: a file added, removed or changed in
    // size shows up, while the files under the server's root are left out because they may change
    // as it works.
    std::vector<FileSystemPath> files;
    EXPECT_OK(TestFolder().ListFilesRecursively(files));
    std::map<std::string, int64_t> listed;
    for (const FileSystemPath& file : files) {
      if (!file.Text().starts_with(server_.Root().Text())) listed[file.Text()] = file.FileSize();
    }
    return listed;
  }

  // A package's deployment in a job, held once it has made its cache folder by stopping its worker, and killed with
  // the worker, or with the server too: the job fails and leaves no service, and the same publish then succeeds over
  // the cache folder that the first left. `cache_folder` gives it for a service name.
  void ExpectAKilledDeploymentLeavesNoServiceAndRunsAgain(
      const std::string& item, const std::string& file_name, const std::string& file_type, const std::string& type,
      const std::function<FileSystemPath(const std::string&)>& cache_folder) {
    // Submits through the job service, where the arguments go by position, in the same order as
    // the named ones in Publish: upload id, file type, name, options. It builds the URL anew at
    // each call, as the rerun may have to reach a restarted server.
    const auto submit = [&](const std::string& name) {
      // The server comes back on another port.
      const JsonObject options{{"sourceUrl", server_.SharingUrl() + "/content/items/" + item + "/data"},
                               {"fileName", file_name},
                               {"targetFolder", ""},
                               {"servicesPortalInfo", JsonArray{JsonObject{{"type", type}, {"itemId", "a" + name}}}}};
      std::string id;
      EXPECT_OK(server_.SystemService("PublishingTools")
                    .SubmitJob("PublishPortalService",
                               {"-1", file_type, JsonObject{{"name", name}}.ToString(), options.ToString()}, id));
      return id;
    };
    const auto exists = [&](const std::string& name) {
      bool found = false;
      EXPECT_OK(server_.Admin().ServiceExists(name, type, found));
      return found;
    };
    // Each round has its own base name, so the second does not meet the service that the first
    // round's rerun created.
    for (const bool server_too : {false, true}) {
      SCOPED_TRACE(server_too ? "the server killed" : "the worker killed");
      // HoldJob gives back the service name along with the job, and the steps below use that name
      // and not the base. The predicate tells it when the cache folder exists, which is the moment
      // to hold the worker.
      const auto [name, job] = server_.HoldJob(server_too ? "Lanes" : "Roads", submit, [&](const std::string& service) {
        return cache_folder(service).IsDirectory();
      });
      server_.KillWorkers(server_too);
      // In the second round this also requires that the job is still known, and counted as failed,
      // after the server itself was killed.
      EXPECT_EQ(server_.WaitForJob(job).status, JobStatus::kFailed);
      EXPECT_FALSE(exists(name));
      // The rerun must use the same name, or it would not meet the folder left by the killed job.
      const JobOutcome rerun = server_.WaitForJob(submit(name));
      ASSERT_EQ(rerun.status, JobStatus::kSucceeded) << rerun.messages;
      EXPECT_TRUE(exists(name));
    }
  }

  TestServer server_;
};

TEST_F(PackageItems, AVectorTilePackageBecomesAServiceWhoseBundlesAreThePackagesEntries) {
  const FileSystemPath package = TestFolder() / "base.vtpk";
  ASSERT_NO_FATAL_FAILURE(ExportSampleVectorTilePackage(server_, package));

  std::string data_url;
  const std::string id = AddItem(server_, package, data_url);
  // The item's listing of the package has one entry per line, with the entry's name before the
  // first bar.
  const std::string table = Curl(server_.SharingUrl() + "/content/items/" + id + "/info/pkgmetadata.txt", "").out;
  EXPECT_THAT(table, HasSubstr("p12/root.json|"));
  EXPECT_THAT(table, HasSubstr("p12/tile/L08/"));

  const ToolOutcome published =
      Publish(server_, "VECTORTILEPACKAGE", data_url, "base.vtpk", "Roads", "City", "VectorTileServer");
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << server_.Log();

  const FileSystemPath cache = CacheDirectory() / "VectorCache/City/Roads/VectorTileServer";
  int bundles = 0;
  for (const std::string& line : Split(table, '\n')) {
    // A line without a bar yields the whole line, and an empty last line an empty name, which the
    // suffix test skips.
    const std::string entry = line.substr(0, line.find('|'));
    if (!entry.ends_with(".bundle")) continue;
    ++bundles;
    // Dropping four characters removes "p12/", so "p12/tile/L08/x.bundle" is looked for as
    // "tile/L08/x.bundle" under the service's cache. The suffix test above ensures that the name
    // is long enough for this.
    const std::string copied = (cache / entry.substr(4)).Text();
    // The exit status is that of cmp, which is zero only if the unpacked entry and the copied file
    // are equal byte for byte; a missing copy fails as well.
    EXPECT_EQ(RunProgram({"sh", "-c", fmt::format("unzip -p '{}' '{}' | cmp - '{}'", package.Text(), entry, copied)})
                  .exit_status,
              0)
        << entry;
  }
  // Without this, a listing with no bundles would pass the loop unchecked.
  EXPECT_GT(bundles, 0);

  const std::string service = server_.RestUrl() + "/services/City/Roads/VectorTileServer";
  // The tile is served gzipped and curl is not told to unpack it, so gunzip does that before
  // ogrinfo reads the file.
  EXPECT_EQ(Curl(service + "/tile/8/127/128.pbf", "| gunzip > " + (TestFolder() / "tile.pbf").Text()).exit_status, 0);
  EXPECT_THAT(RunProgram({"ogrinfo", "-al", "-q", (TestFolder() / "tile.pbf").Text()}).out, HasSubstr("POLYGON"));
  const JsonObject root = server_.Get(service);
  EXPECT_THAT(root["capabilities"].Text(), HasSubstr("Tilemap"));
  EXPECT_EQ(root["minLOD"].AsInt(), 7);
  EXPECT_EQ(root["maxLOD"].AsInt(), 8);
}

// One kind of package: `storage_format` goes to the export tool, `package` is the file name
// expected from it, and `file_type` is what the publish tool is told.
struct TileCase {
  const char* label;
  const char* storage_format;
  const char* package;
  const char* file_type;
};
// PrintToStringParamName builds the test's name from this output, so labels must be unique and
// hold only letters, digits or underscores.
void PrintTo(const TileCase& c, std::ostream* out) { *out << c.label; }

// Adds the parameter to the shared fixture, which stays free of it so that the plain TEST_F tests
// can use it too.
class TilePackageItems : public PackageItems, public ::testing::WithParamInterface<TileCase> {};

TEST_P(TilePackageItems, BecomeMapServicesWithTheDemosTilesAndRefuseNamesInUseOrLeadingElsewhere) {
  const TileCase& c = GetParam();
  const std::string cooked = CookedService();
  // The tool answers with a path relative to the test's folder, such as "out/Layers.tpk", hence
  // the join with TestFolder() below.
  const std::string output =
      Run("ExportMapServerCache", {cooked, "target_cache_path=out", "export_cache_type=TILE_PACKAGE",
                                   fmt::format("storage_format_type={}", c.storage_format)})
          .Output("output_cache_path");
  ASSERT_EQ(output, std::string("out/") + c.package);
  std::string data_url;
  AddItem(server_, TestFolder() / output, data_url);

  ASSERT_TRUE(Publish(server_, c.file_type, data_url, c.package, "Streets", "", "MapServer").Succeeded())
      << server_.Log();
  const std::string service = server_.RestUrl() + "/services/Streets/MapServer";
  const JsonObject description = server_.Get(service);
  EXPECT_EQ(description["tileInfo"]["lods"].Elements().Size(), 2U);
  // Scales are given as denominators, so the smallest scale has the larger number: `minScale` must
  // exceed `maxScale` when there are two levels.
  if (std::string_view(c.package).ends_with(".tpkx")) {
    EXPECT_GT(description["minScale"].AsDouble(), description["maxScale"].AsDouble());
  }
  // It has no map: no layers, tables, legend or layer 0, and the administrator sees the levels of its cache.
  EXPECT_EQ(server_.Get(service + "/layers").ToString(), R"({"layers":[],"tables":[]})");
  EXPECT_EQ(server_.Get(service + "/legend").ToString(), R"({"layers":[]})");
  EXPECT_NE(Curl(service + "/0", "").exit_status, 0);
  const JsonObject administered = server_.Get(server_.AdminUrl() + "/services/Streets.MapServer");
  EXPECT_EQ(administered["lodInfos"].Elements().Size(), 2U);
  EXPECT_EQ(administered["minScale"].AsDouble(), description["minScale"].AsDouble());
  // Each of the demo's tiles is served as it was cooked.
  const StoredTiles demo = ReadStoredTiles(server_.CacheFolder("City/Cooked"));
  ASSERT_EQ(demo.size(), 8U);
  // The keys of the stored tiles serve directly as the end of the tile URL.
  for (const auto& [key, bytes] : demo) {
    const ProcessResult tile = Curl(service + "/tile/" + key, "");
    // Compared inside EXPECT_TRUE so that a mismatch reports the key and not two blocks of image
    // bytes.
    EXPECT_TRUE(tile.out == bytes) << key;
  }
  const std::string first = demo.begin()->first;
  ASSERT_EQ(Curl(service + "/tile/" + first, "> " + (TestFolder() / "tile.png").Text()).exit_status, 0);
  EXPECT_EQ(RunProgram({"gdalinfo", (TestFolder() / "tile.png").Text()}).exit_status, 0);

  // A name in use leaves the running service's cache as it is; a name or folder that leads elsewhere writes nothing.
  std::vector<FileSystemPath> cache_files;
  // Both snapshots must be taken before the refused publishes: contents for the running service's
  // cache, and sizes for what lies outside the server.
  ASSERT_OK((CacheDirectory() / "Streets").ListFilesRecursively(cache_files));
  std::map<std::string, std::string> before;
  for (const FileSystemPath& file : cache_files) before[file.Text()] = ReadTestFile(file);
  const std::map<std::string, int64_t> outside = FilesOutsideTheServer();
  EXPECT_FALSE(Publish(server_, c.file_type, data_url, c.package, "Streets", "", "MapServer").Succeeded());
  for (const auto& [name, folder] : {std::pair{"../Streets2", ""}, {"a/b", ""}, {"Other", ".."}, {"..", ""}}) {
    const ToolOutcome refused = Publish(server_, c.file_type, data_url, c.package, name, folder, "MapServer");
    EXPECT_FALSE(refused.Succeeded()) << name;
  }
  for (const auto& [file, content] : before) EXPECT_TRUE(ReadTestFile(file) == content) << file;
  EXPECT_EQ(FilesOutsideTheServer(), outside);
  // "../Streets2" joined to the cache directory would land here. If that is still under the
  // server's root, FilesOutsideTheServer does not list it, so it needs a check of its own.
  EXPECT_FALSE((CacheDirectory().Parent() / "Streets2").Exists());
}

constexpr TileCase kTileCases[] = {{"Tpk", "COMPACT", "Layers.tpk", "TILEPACKAGE"},
                                   {"Tpkx", "COMPACT_V2", "Layers.tpkx", "COMPACTTILEPACKAGE"}};
// The empty prefix leaves the suite's name as it is, and the label follows the test's name, as in
// "/Tpkx".
INSTANTIATE_TEST_SUITE_P(, TilePackageItems, ::testing::ValuesIn(kTileCases), ::testing::PrintToStringParamName());

TEST_F(PackageItems, AKilledTilePackageDeploymentLeavesNoServiceAndRunsAgain) {
  const std::string output =
      Run("ExportMapServerCache", {CookedService(), "target_cache_path=out", "export_cache_type=TILE_PACKAGE",
                                   "storage_format_type=COMPACT_V2"})
          .Output("output_cache_path");
  std::string data_url;
  const std::string item = AddItem(server_, TestFolder() / output, data_url);
  // A service outside any folder has its cache directly under the cache directory, so that path
  // signals that the deployment has begun to write.
  ExpectAKilledDeploymentLeavesNoServiceAndRunsAgain(item, "Layers.tpkx", "COMPACTTILEPACKAGE", "MapServer",
                                                     [&](const std::string& name) { return CacheDirectory() / name; });
}

TEST_F(PackageItems, AKilledVectorTilePackageDeploymentLeavesNoServiceAndRunsAgain) {
  const FileSystemPath package = TestFolder() / "base.vtpk";
  ASSERT_NO_FATAL_FAILURE(ExportSampleVectorTilePackage(server_, package));
  std::string data_url;
  const std::string item = AddItem(server_, package, data_url);
  // Vector tile caches lie one level deeper, under VectorCache, so the deployment is held once the
  // service's folder appears there.
  ExpectAKilledDeploymentLeavesNoServiceAndRunsAgain(
      item, "base.vtpk", "VECTORTILEPACKAGE", "VectorTileServer",
      [&](const std::string& name) { return CacheDirectory() / "VectorCache" / name; });
}

// The same compact package on a containerised server: in the managed object store on a folder, and on S3.
TEST_F(PackageItems, ACompactTilePackageLandsInTheManagedObjectStoreOfAContainerisedServer) {
  Run("ExportMapServerCache",
      {CookedService(), "target_cache_path=out", "export_cache_type=TILE_PACKAGE", "storage_format_type=COMPACT_V2"});
  const FileSystemPath package = TestFolder() / "out/Layers.tpkx";
  const StoredTiles demo = ReadStoredTiles(server_.CacheFolder("City/Cooked"));
  // Declared outside the loop so that it outlives the server that stores its objects there.
  const S3Server s3;
  for (const bool on_s3 : {false, true}) {
    SCOPED_TRACE(on_s3 ? "s3" : "folder");
    JsonObject settings{{"containerised", true}};
    if (on_s3) settings.Set("managedObjectStore", s3.ConnectionString());
    // The settings are given at construction, so each round needs a server of its own; this also
    // leaves the name Streets free both times.
    const TestServer containerised(settings);
    std::string data_url;
    const std::string id = AddItem(containerised, package, data_url);
    const ToolOutcome published =
        Publish(containerised, "COMPACTTILEPACKAGE", data_url, "Layers.tpkx", "Streets", "", "MapServer");
    ASSERT_TRUE(published.Succeeded()) << published.Messages() << containerised.Log();
    ServiceConfiguration configuration;
    ASSERT_OK(containerised.Admin().GetConfiguration("Streets", "MapServer", configuration));
    const std::string path = configuration.Property("pathInCachedStore");
    // The path starts with a slash, so the bucket keys below are formed as "tiles" + path without
    // adding one.
    EXPECT_TRUE(path.starts_with("/tolvarcache/")) << path;
    const JsonObject description = containerised.Get(containerised.RestUrl() + "/services/Streets/MapServer");
    EXPECT_GT(description["minScale"].AsDouble(), description["maxScale"].AsDouble());
    if (on_s3) {
      // The item's data, and the cache's root.json and bundles, are objects of the bucket.
      const std::vector<std::string> keys = s3.ListKeys();
      EXPECT_THAT(keys, ::testing::Contains("tiles/content/" + id + "/Layers.tpkx"));
      EXPECT_THAT(keys, ::testing::Contains("tiles" + path + "/root.json"));
      // The bundle's own name is left open: one bundle in the second level's folder is enough.
      EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return key.starts_with("tiles" + path + "/tile/L01/") && key.ends_with(".bundle");
      }));
    }
  }
}

}  // namespace
}  // namespace zandrel
