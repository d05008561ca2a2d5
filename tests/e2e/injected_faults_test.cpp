#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "e2e/staged_drafts.h"
#include "fault_runs.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/couch_server.h"
#include "support/sample_data.h"
#include "support/scene_packages.h"
#include "support/stored_tiles.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A tool that is run with its first, second, third... file write, rename or HTTP call made to fail, until a run
// reaches no fault. Each run that reached one either fails and says why, or did all that a run should.
class InjectedFaults : public ::testing::Test {
 protected:
  explicit InjectedFaults(const JsonObject& settings = {}) : server_(settings) {}

  struct Sweep {
    std::string tool;
    // The arguments of the run with the count; each run may have its own target.
    std::function<std::vector<std::string>(int count)> arguments;
    // Holds that the run with the count did all that it should.
    std::function<void(int count, const ToolOutcome& outcome)> expect_done;
    // Holds that what was there before the run is whole.
    std::function<void()> expect_earlier_data;
    // Holds that the run with the count, which failed, left nothing that looks done.
    std::function<void(int count)> expect_undone = [](int) {};
    // Only every so many counts is tried, for a tool that makes many writes: the first, then each `stride`th.
    int stride = 1;
    // Whether each run that failed is made again without a fault, with the same arguments, and must then succeed.
    bool rerun = false;
    // For a tool that tells a failure of its work in the server's log alone, and gives the user a bare E_FAIL: the
    // context of the line that logs the failure with its reason.
    std::string logged_context;
  };

  // A sweep that takes more runs than this does not end.
  static constexpr int kMostRuns = 300;

  void Run(const Sweep& sweep) const {
    for (int count = 1; count <= kMostRuns * sweep.stride; count += sweep.stride) {
      std::string fault;
      const size_t log_mark = server_.Log().size();
      const ToolOutcome outcome = RunWithFault(sweep.tool, sweep.arguments(count), count, fault);
      SCOPED_TRACE(fault.empty() ? fmt::format("run {} without a fault", count) : fault);
      if (outcome.Succeeded()) {
        sweep.expect_done(count, outcome);
      } else {
        EXPECT_FALSE(fault.empty()) << outcome.Messages();
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_TRUE(SaysWhatFailed(outcome) || LogsWhyItFailed(sweep, server_.Log().substr(log_mark)))
            << outcome.Messages();
        sweep.expect_undone(count);
        if (sweep.rerun) {
          std::string none;
          const ToolOutcome again = RunWithFault(sweep.tool, sweep.arguments(count), 0, none);
          EXPECT_TRUE(again.Succeeded()) << "The rerun failed: " << again.Messages();
          if (again.Succeeded()) sweep.expect_done(count, again);
        }
      }
      sweep.expect_earlier_data();
      if (fault.empty() || ::testing::Test::HasFailure()) {
        EXPECT_GT(count, 1) << "No fault was reached at all.";
        return;
      }
    }
    ADD_FAILURE() << sweep.tool << " still reaches a fault after " << kMostRuns << " runs.";
  }

  ToolOutcome RunWithFault(const std::string& tool, std::vector<std::string> arguments, int count,
                           std::string& fault) const {
    return zandrel::RunWithFault(server_, tool, std::move(arguments), count, fault);
  }

  // An error that names what failed, beyond the texts that say only that something did.
  static bool SaysWhatFailed(const ToolOutcome& outcome) {
    static const std::regex bare(R"((The operation failed|A value is not valid|Internal error|)"
                                 R"(The job failed. See its messages on the server)[^:]*)");
    for (const std::string& error : Split(outcome.Messages("error"), '\n')) {
      if (!error.empty() && !std::regex_match(error, bare)) return true;
    }
    return false;
  }

  static bool LogsWhyItFailed(const Sweep& sweep, const std::string& log) {
    if (sweep.logged_context.empty()) return false;
    const std::regex reason(sweep.logged_context + R"( \([^)]*\) \S)");
    return std::regex_search(log, reason);
  }

  // Two levels of four tiles each, which meet in the centre of the sample data; the second level's lie in four
  // bundles.
  void CookMap(const std::string& name) {
    const std::string service = "input_service=" + server_.CreateMapService(name);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{service, "scales_type=CUSTOM", "num_of_scales=2",
                                   "scales=755905.511811;377952.755906", "tile_origin=-3256800 3296800",
                                   "cache_tile_format=PNG32"},
          std::vector<std::string>{service}}) {
      const std::string tool = arguments.size() > 1 ? "CreateMapServerCache" : "ManageMapServerCacheTiles";
      const ToolOutcome outcome = server_.Run(tool, arguments);
      ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages() << server_.Log();
    }
    tiles_ = ReadStoredTiles(server_.CacheFolder(name));
    ASSERT_THAT(tiles_, ::testing::SizeIs(8));
  }

  TestServer server_;
  StoredTiles tiles_;
};

// Each file under the folder but the logs, by its path within it, with its bytes.
std::map<std::string, std::string> FilesIn(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  EXPECT_OK(folder.ListFilesRecursively(files));
  std::map<std::string, std::string> contents;
  for (const FileSystemPath& file : files) {
    if (file.Extension() != ".log") contents[file.Text().substr(folder.Text().size())] = ReadTestFile(file);
  }
  return contents;
}

// The names in an archive, once `7z t` has found it whole; none when it is not.
std::vector<std::string> WholeArchive(const FileSystemPath& archive) {
  if (RunProgram({"7z", "t", archive.Text()}).exit_status != 0) return {};
  std::vector<std::string> names;
  for (const std::string& line : Split(RunProgram({"7z", "l", "-slt", archive.Text()}).out, '\n')) {
    if (line.starts_with("Path = ") && line != "Path = " + archive.Text()) names.push_back(line.substr(7));
  }
  return names;
}

TEST_F(InjectedFaults, ACacheExportFailsAndSaysWhyOrCopiesEveryTile) {
  ASSERT_NO_FATAL_FAILURE(CookMap("City/Cooked"));
  const auto target = [](int count) { return TestFolder() / fmt::format("out{}", count); };
  Run({.tool = "ExportCache",
       .arguments =
           [&](int count) {
             EXPECT_OK(target(count).CreateDirectory());
             return std::vector<std::string>{"service_url=City/Cooked:MapServer",
                                             "target_cache=" + target(count).Text(), "storage_format_type=COMPACT",
                                             "thread_count=1", "levels=755905.511811;377952.755906"};
           },
       .expect_done =
           [&](int count, const ToolOutcome&) {
             EXPECT_TRUE(ReadStoredTiles(target(count) / "Layers") == tiles_);
             EXPECT_TRUE((target(count) / "Layers/conf.properties").IsFile());
           },
       .expect_earlier_data = [&] { EXPECT_TRUE(ReadStoredTiles(server_.CacheFolder("City/Cooked")) == tiles_); }});
}

TEST_F(InjectedFaults, AStorageConversionFailsAndSaysWhyOrConvertsEveryTile) {
  ASSERT_NO_FATAL_FAILURE(CookMap("City/Cooked"));
  const FileSystemPath cache = server_.CacheFolder("City/Cooked");
  const auto format = [&] {
    CacheInfo info;
    EXPECT_OK(CacheUtils::ReadCacheFolder(cache, info));
    return StorageFormatToString(info.storage.format);
  };
  // A conversion goes from compact to exploded and back.
  std::string before;
  Run({.tool = "ConvertCacheStorageFormat",
       .arguments =
           [&](int) {
             before = format();
             return std::vector<std::string>{"server_name=City/Cooked:MapServer", "thread_count=1"};
           },
       .expect_done = [&](int, const ToolOutcome&) { EXPECT_NE(format(), before); },
       .expect_earlier_data = [&] { EXPECT_TRUE(ReadStoredTiles(cache) == tiles_); }});
}

TEST_F(InjectedFaults, ADataExportFailsAndSaysWhyOrUploadsEveryRow) {
  JsonObject hosted = TestServer::Hosted();
  hosted.Set("capabilities", "Query,Extract");
  hosted.Set("jsonProperties",
             JsonObject{{"layers", JsonArray{JsonObject{{"name", "Wells"},
                                                        {"adminLayerInfo", JsonObject{{"tableName", "wells"}}}}}}});
  server_.CreateFeatureService("City/Town", hosted);
  const std::string token = server_.CreateUser("ann");
  std::string item;
  // Each run exports into a new item of Ann's.
  const auto arguments = [&](int) {
    item = server_.Post(server_.SharingUrl() + "/content/users/ann/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
               .Text();
    const JsonObject info{{"exportItemId", item}, {"exporterUser", "ann"}, {"exporterToken", token}};
    const JsonObject options{{"dataOnly", true}, {"dataFormat", "csv"}, {"portalInfo", info}};
    return std::vector<std::string>{"serviceName=Town", "serviceType=FeatureServer", "serviceFolder=City",
                                    "exportOptions=" + options.ToString()};
  };
  // What the archive of an item holds, by name.
  const auto data = [&](const std::string& id) {
    const FileSystemPath file = TestFolder() / (id + ".zip");
    std::map<std::string, std::string> entries;
    EXPECT_OK(server_.Rest().Download(server_.SharingUrl() + "/content/items/" + id + "/data", file));
    ZipReader archive;
    EXPECT_OK(archive.Open(file));
    for (const ZipEntry& entry : archive.Entries()) EXPECT_OK(archive.Read(entry.name, entries[entry.name]));
    return entries;
  };

  std::string fault;
  const ToolOutcome first = RunWithFault("ExportService", arguments(0), 0, fault);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  const std::string first_item = item;
  const std::map<std::string, std::string> rows = data(first_item);
  ASSERT_THAT(rows, ::testing::SizeIs(1));
  ASSERT_THAT(rows.begin()->second, ::testing::HasSubstr("\n"));

  Run({.tool = "ExportService",
       .arguments = arguments,
       .expect_done = [&](int, const ToolOutcome&) { EXPECT_EQ(data(item), rows); },
       .expect_earlier_data = [&] { EXPECT_EQ(data(first_item), rows); },
       .logged_context = "ExportService.Execute: ExportServiceDataOnly"});
}

// A print of a map service, into a scratch folder of each run's own, beside one that holds a print made before.
class PrintFaults : public InjectedFaults, public ::testing::WithParamInterface<std::string> {};

TEST_P(PrintFaults, APrintFailsAndSaysWhyOrWritesAWholeFile) {
  const std::string format = GetParam();
  const std::string web_map = fmt::format(R"({{
      "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                  "spatialReference": {{"wkid": 3857}}}}}},
      "exportOptions": {{"outputSize": [200, 100], "dpi": 96}},
      "operationalLayers": [{{"title": "Town", "url": "{}"}}]}})",
                                          server_.CreateMapService("Town"));
  const auto folder = [](const std::string& name) { return TestFolder() / "prints" / name; };
  const auto arguments = [&](const std::string& name) {
    EXPECT_OK(folder(name).CreateDirectories());
    return std::vector<std::string>{"Web_Map_as_JSON=" + web_map, "Format=" + format, "Layout_Template=MAP_ONLY",
                                    "--env", "scratchWorkspace=" + folder(name).Text()};
  };
  // What the folder holds: nothing, or one whole PDF or SVGZ, or one image of the map's size.
  const auto print = [&](const std::string& name) {
    std::vector<FileSystemPath> files;
    EXPECT_OK(folder(name).List(files));
    if (files.empty()) return std::string("nothing");
    const std::string bytes = ReadTestFile(files[0]);
    TileImage image;
    if (files.size() > 1) return fmt::format("{} files", files.size());
    if (format == "PDF" && bytes.starts_with("%PDF-") && Trim(bytes).ends_with("%%EOF")) return std::string("whole");
    std::string svg;
    if (format == "SVGZ" && SUCCEEDED(GunzipText(bytes, svg)) && svg.starts_with("<?xml") &&
        Trim(svg).ends_with("</svg>")) {
      return std::string("whole");
    }
    if (format == "PNG32" && SUCCEEDED(DecodeTile(bytes, image)) && image.width == 200 && image.height == 100) {
      return std::string("whole");
    }
    return "a broken " + files[0].FileName();
  };
  std::string fault;
  ASSERT_TRUE(RunWithFault("ExportWebMap", arguments("earlier"), 0, fault).Succeeded());
  ASSERT_EQ(print("earlier"), "whole");
  const std::map<std::string, std::string> earlier = FilesIn(folder("earlier"));
  Run({.tool = "ExportWebMap",
       .arguments = [&](int count) { return arguments(std::to_string(count)); },
       .expect_done = [&](int count, const ToolOutcome&) { EXPECT_EQ(print(std::to_string(count)), "whole"); },
       .expect_earlier_data = [&] { EXPECT_TRUE(FilesIn(folder("earlier")) == earlier); },
       .expect_undone = [&](int count) { EXPECT_EQ(print(std::to_string(count)), "nothing"); },
       .rerun = true});
}

INSTANTIATE_TEST_SUITE_P(PdfPngAndSvgz, PrintFaults, ::testing::Values("PDF", "PNG32", "SVGZ"));

// A definition uploaded to the server and published there under a name of each run's own, beside a service published
// from it before.
TEST_F(InjectedFaults, AnUploadFailsAndSaysWhyOrPublishesTheService) {
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath sd = StageDraft(MapServiceDraft("Sample", "", TestFolder() / "data/sample.msd", true),
                                       TestFolder() / "out/sample.sddraft");
  const std::string definition = ReadTestFile(sd);
  const auto arguments = [&](const std::string& name) {
    return std::vector<std::string>{"in_sd_file=" + sd.Text(), "in_server=" + server_.Root().Text(),
                                    "in_service_name=" + name};
  };
  const auto service = [&](const std::string& name) {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/" + name + "/MapServer", reply);
    ClearErrorInfo();
    return SUCCEEDED(hr) ? reply["mapName"].Text() : "none";
  };
  std::string fault;
  ASSERT_TRUE(RunWithFault("UploadServiceDefinition", arguments("Earlier"), 0, fault).Succeeded());
  ASSERT_EQ(service("Earlier"), "Layers");
  Run({.tool = "UploadServiceDefinition",
       .arguments = [&](int count) { return arguments(fmt::format("S{}", count)); },
       .expect_done = [&](int count, const ToolOutcome&) { EXPECT_EQ(service(fmt::format("S{}", count)), "Layers"); },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(service("Earlier"), "Layers");
             EXPECT_EQ(ReadTestFile(sd), definition);
           },
       .expect_undone = [&](int count) { EXPECT_EQ(service(fmt::format("S{}", count)), "none"); },
       // Most of the calls are reads of the job's status while it runs.
       .stride = 5,
       .rerun = true});
}

// A definition published from its upload, as the server's job publishes it, beside a service published before. A run
// that succeeds is undone, so that the next publishes the same service again.
TEST_F(InjectedFaults, APublishFailsAndSaysWhyOrMakesTheService) {
  const FileSystemPath map = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath sd = StageDraft(MapServiceDraft("Sample", "", map, true), TestFolder() / "out/sample.sddraft");
  const auto service = [&](const std::string& name) {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/" + name + "/MapServer", reply);
    ClearErrorInfo();
    return SUCCEEDED(hr) ? reply["mapName"].Text() : "none";
  };
  const auto upload = [&](const FileSystemPath& definition) {
    std::string id;
    EXPECT_OK(server_.Admin().Upload(definition, id));
    return std::vector<std::string>{"in_sdp_id=" + id};
  };
  std::string fault;
  const FileSystemPath earlier =
      StageDraft(MapServiceDraft("Earlier", "", map, true), TestFolder() / "out/earlier.sddraft");
  ASSERT_TRUE(RunWithFault("PublishServiceDefinition", upload(earlier), 0, fault).Succeeded());
  ASSERT_EQ(service("Earlier"), "Layers");
  const std::string configuration = server_.Get(server_.AdminUrl() + "/services/Earlier.MapServer").ToString();
  Run({.tool = "PublishServiceDefinition",
       .arguments = [&](int) { return upload(sd); },
       .expect_done =
           [&](int, const ToolOutcome& outcome) {
             // A service whose start failed is made all the same, and the run says to start it by hand.
             const std::string state =
                 server_.Get(server_.AdminUrl() + "/services/Sample.MapServer/status")["realTimeState"].Text();
             if (state == "STOPPED" && outcome.HasMessage(2504)) {
               EXPECT_OK(server_.Admin().StartConfiguration("Sample", "MapServer"));
             } else {
               EXPECT_EQ(state, "STARTED");
             }
             EXPECT_EQ(service("Sample"), "Layers");
             EXPECT_OK(server_.Admin().DeleteConfiguration("Sample", "MapServer"));
           },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(service("Earlier"), "Layers");
             EXPECT_EQ(server_.Get(server_.AdminUrl() + "/services/Earlier.MapServer").ToString(), configuration);
           },
       .expect_undone = [&](int) { EXPECT_EQ(service("Sample"), "none"); },
       .stride = 2,
       .rerun = true});
}

// A CSV of points published into a hosted feature service under a name of each run's own, beside one published
// before. The rows go into the managed geodatabase, which holds no table that no service has.
TEST_F(InjectedFaults, ACsvPublishFailsAndSaysWhyOrMakesAServiceThatAnswers) {
  std::string csv = "name,x,y\n";
  for (int i = 0; i < 20; ++i) csv += fmt::format("p{},{}.5,{}.25\n", i, i, i);
  MultipartForm form;
  form.AddValuePart("title", "Points");
  form.AddValuePart("type", "CSV");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", WriteTestFile("points.csv", csv));
  JsonObject added;
  ASSERT_OK(server_.Rest().PostMultipart(server_.SharingUrl() + "/content/users/admin/addItem", form, added));
  const std::string data_url = server_.SharingUrl() + "/content/items/" + added["id"].Text() + "/data";
  // The parameters that the portal's analysis proposes, which find the coordinates.
  const JsonObject analysed = server_
                                  .Post(server_.SharingUrl() + "/content/features/analyze",
                                        {{"itemid", added["id"].Text()}, {"filetype", "csv"}})["publishParameters"]
                                  .Members();
  const auto arguments = [&](const std::string& name) {
    JsonObject parameters = analysed.Clone();
    parameters.Set("name", name);
    const JsonObject options{{"sourceUrl", data_url}, {"fileName", "points.csv"}};
    return std::vector<std::string>{"uploadItemId=-1", "fileType=CSV", "portalPubParameters=" + parameters.ToString(),
                                    "hostedServerPubOptions=" + options.ToString()};
  };
  // The rows that a service's layer answers, or -1 when it does not answer.
  const auto rows = [&](const std::string& name) {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/Hosted/" + name + "/FeatureServer/0/query",
                                          reply, {{"where", "1=1"}, {"returnCountOnly", "true"}});
    ClearErrorInfo();
    return SUCCEEDED(hr) ? reply["count"].AsInt().value_or(-1) : -1;
  };
  const auto tables = [&] {
    return RunProgram({"sqlite3", (server_.Root() / "data/managed.gpkg").Text(),
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' AND name NOT "
                       "LIKE 'gpkg%' ORDER BY 1"})
        .out;
  };
  std::string fault;
  ASSERT_TRUE(RunWithFault("PublishPortalService", arguments("Earlier"), 0, fault).Succeeded());
  ASSERT_EQ(rows("Earlier"), 20);
  std::string tables_before;
  Run({.tool = "PublishPortalService",
       .arguments =
           [&](int count) {
             tables_before = tables();
             return arguments(fmt::format("C{}", count));
           },
       .expect_done =
           [&](int count, const ToolOutcome& outcome) {
             // A service whose start failed is made all the same, and the run says to start it by hand.
             if (outcome.HasMessage(2504)) {
               EXPECT_OK(server_.Admin().StartConfiguration(fmt::format("Hosted/C{}", count), "MapServer"));
             }
             EXPECT_EQ(rows(fmt::format("C{}", count)), 20) << outcome.Messages();
             EXPECT_NE(tables(), tables_before);
           },
       .expect_earlier_data = [&] { EXPECT_EQ(rows("Earlier"), 20); },
       .expect_undone =
           [&](int count) {
             EXPECT_EQ(rows(fmt::format("C{}", count)), -1);
             EXPECT_EQ(tables(), tables_before);
           },
       // A publish makes some 180 writes and calls, most of them the managed geodatabase's.
       .stride = 12,
       .rerun = true});
}

// A tile package of the cooked map, added to the portal and deployed as a tile service under a name of each run's own,
// beside one deployed before.
TEST_F(InjectedFaults, ATilePackageDeploymentFailsAndSaysWhyOrServesEveryTile) {
  ASSERT_NO_FATAL_FAILURE(CookMap("City/Cooked"));
  ASSERT_OK((TestFolder() / "out").CreateDirectories());
  const ToolOutcome exported =
      server_.Run("ExportMapServerCache",
                  {"input_service=" + server_.RestUrl() + "/services/City/Cooked/MapServer", "target_cache_path=out",
                   "export_cache_type=TILE_PACKAGE", "storage_format_type=COMPACT"});
  ASSERT_TRUE(exported.Succeeded()) << exported.Messages();
  MultipartForm form;
  form.AddValuePart("title", "Layers");
  form.AddValuePart("type", "Package");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", TestFolder() / exported.Output("output_cache_path"));
  JsonObject added;
  ASSERT_OK(server_.Rest().PostMultipart(server_.SharingUrl() + "/content/users/admin/addItem", form, added));
  const std::string data_url = server_.SharingUrl() + "/content/items/" + added["id"].Text() + "/data";
  const auto arguments = [&](const std::string& name) {
    const JsonObject options{
        {"sourceUrl", data_url},
        {"fileName", "Layers.tpk"},
        {"servicesPortalInfo", JsonArray{JsonObject{{"type", "MapServer"}, {"itemId", "a" + name}}}}};
    return std::vector<std::string>{"uploadItemId=-1", "fileType=TILEPACKAGE",
                                    "portalPubParameters=" + JsonObject{{"name", name}}.ToString(),
                                    "hostedServerPubOptions=" + options.ToString()};
  };
  // How many of the cooked map's tiles the service serves as they were cooked.
  const auto served = [&](const std::string& name) {
    int same = 0;
    for (const auto& [key, bytes] : tiles_) {
      std::string got;
      same += SUCCEEDED(server_.Rest().GetBytes(server_.RestUrl() + "/services/" + name + "/MapServer/tile/" + key, got,
                                                {})) &&
              got == bytes;
      ClearErrorInfo();
    }
    return same;
  };
  ServerDirectory caches;
  ASSERT_OK(server_.Admin().GetServerDirectory(ServerDirectoryType::kCache, caches));
  std::string fault;
  ASSERT_TRUE(RunWithFault("PublishPortalService", arguments("Earlier"), 0, fault).Succeeded()) << server_.Log();
  ASSERT_EQ(served("Earlier"), 8);
  Run({.tool = "PublishPortalService",
       .arguments = [&](int count) { return arguments(fmt::format("T{}", count)); },
       .expect_done = [&](int count, const ToolOutcome&) { EXPECT_EQ(served(fmt::format("T{}", count)), 8); },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(served("Earlier"), 8);
             EXPECT_TRUE(ReadStoredTiles(server_.CacheFolder("City/Cooked")) == tiles_);
           },
       .expect_undone =
           [&](int count) {
             bool exists = true;
             EXPECT_OK(server_.Admin().ServiceExists(fmt::format("T{}", count), "MapServer", exists));
             EXPECT_FALSE(exists);
             EXPECT_FALSE((FileSystemPath(caches.physical_path) / fmt::format("T{}", count)).Exists());
           },
       // Most of the writes are the tiles' and their bundles'.
       .stride = 10,
       .rerun = true});
}

// The document store, which must stand before the server that names it.
struct WithDocumentStore {
  const CouchServer couch_;
};

// A scene layer package deployed into the document store as a scene service under a name of each run's own, beside one
// deployed before.
class SceneFaults : public WithDocumentStore, public InjectedFaults {
 protected:
  SceneFaults()
      : InjectedFaults({{"documentStore", JsonObject{{"url", couch_.Url()},
                                                     {"passwordFile", (couch_.Folder() / "admin.password").Text()}}}}) {
  }
};

TEST_F(SceneFaults, AScenePackageDeploymentFailsAndSaysWhyOrMakesItsServiceAndDatabase) {
  CouchDBClient client;
  ASSERT_OK(client.Connect(couch_.ConnectionString()));
  MultipartForm form;
  form.AddValuePart("title", "town");
  form.AddValuePart("type", "Scene Package");
  form.AddFilePart("file", WriteScenePackage(TestFolder() / "town.slpk", MeshSceneEntries()));
  JsonObject added;
  ASSERT_OK(server_.Rest().PostMultipart(server_.SharingUrl() + "/content/users/admin/addItem", form, added));
  const auto arguments = [&](const std::string& name) {
    const JsonObject options{{"sourceUrl", server_.SharingUrl() + "/content/items/" + added["id"].Text() + "/data"},
                             {"fileName", "town.slpk"},
                             {"servicesPortalInfo", JsonArray{JsonObject{{"itemId", "a" + name}}}},
                             {"targetFolder", "Hosted"}};
    return std::vector<std::string>{"uploadItemId=-1", "fileType=SCENEPACKAGE",
                                    "portalPubParameters=" + JsonObject{{"name", name}}.ToString(),
                                    "hostedServerPubOptions=" + options.ToString()};
  };
  const auto databases = [&] {
    std::vector<std::string> names;
    EXPECT_OK(client.ListDBs(names));
    return names.size();
  };
  const auto stands = [&](const std::string& name) {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists("Hosted/" + name, "SceneServer", exists));
    return exists;
  };
  std::string fault;
  const ToolOutcome first = RunWithFault("PublishPortalService", arguments("Earlier"), 0, fault);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  ASSERT_TRUE(stands("Earlier"));
  // Each deployment has a database of its own, which a failed one takes back.
  size_t databases_before = 0;
  Run({.tool = "PublishPortalService",
       .arguments =
           [&](int count) {
             databases_before = databases();
             return arguments(fmt::format("S{}", count));
           },
       .expect_done =
           [&](int count, const ToolOutcome&) {
             EXPECT_TRUE(stands(fmt::format("S{}", count)));
             EXPECT_EQ(databases(), databases_before + 1);
           },
       .expect_earlier_data = [&] { EXPECT_TRUE(stands("Earlier")); },
       .expect_undone =
           [&](int count) {
             EXPECT_FALSE(stands(fmt::format("S{}", count)));
             EXPECT_EQ(databases(), databases_before);
           },
       .rerun = true});
}

// A data store of three datasets, each published as a map service with its feature service. Each run publishes a copy
// of the store of its own, registered afresh, into a server folder of the store's name, beside a store published
// before.
class BulkPublishFaults : public InjectedFaults {
 protected:
  explicit BulkPublishFaults(const JsonObject& settings = {}) : InjectedFaults(settings) {}

  void SetUp() override {
    ASSERT_OK(original_.Parent().CreateDirectories());
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, original_, workspace));
    TablePtr table;
    ASSERT_OK(workspace->CreateTable(
        "Hydrants",
        {{.name = "name"}, {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint}}},
        table));
    ASSERT_OK(workspace->CreateTable(
        "Mains", {{.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPolyline}}}, table));
    ASSERT_OK(workspace->CreateTable("Inspections", {{.name = "note"}}, table));
    table.reset();
    workspace.reset();
    portal_folder_ =
        server_.Post(server_.SharingUrl() + "/content/users/admin/createFolder", {{"title", "Bulk"}})["folder"]["id"]
            .Text();
    std::string fault;
    const ToolOutcome first = RunWithFault("PublishDatasetsInDataStore", Arguments("Earlier"), 0, fault);
    ASSERT_TRUE(first.Succeeded()) << first.Messages();
    ASSERT_EQ(Published("Earlier"), 3u);
    tables_before_ = Tables();
  }

  FileSystemPath File(const std::string& name) const { return TestFolder() / "stores" / (name + ".gpkg"); }

  // The store of the name, copied from the first and registered once.
  std::string Store(const std::string& name) {
    if (stores_.contains(name)) return stores_[name];
    EXPECT_OK(original_.CopyTo(File(name)));
    std::string text;
    EXPECT_OK(BuildConnectString(EnterpriseConnection(File(name)), text));
    const JsonObject item = server_.Post(server_.AdminUrl() + "/data/registerItem",
                                         {{"item", JsonObject{{"path", "/enterpriseDatabases/" + name},
                                                              {"type", "egdb"},
                                                              {"info", JsonObject{{"connectionString", text}}}}
                                                       .ToString()}});
    return stores_[name] = item["portalProperties"]["itemID"].Text();
  }

  std::vector<std::string> Arguments(const std::string& name) {
    return {"datastoreId=" + Store(name),
            R"(templateSvcConfig={"type": "MapServer", "capabilities": "Map,Query", "extensions": [{"typeName": )"
            R"("FeatureServer", "capabilities": "Query", "enabled": true}]})",
            "portalFolderId=" + portal_folder_, "serverFolder=" + name};
  }

  bool Answers(const std::string& url) const {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(url, reply);
    ClearErrorInfo();
    return SUCCEEDED(hr);
  }

  // How many services the portal lists layers of for the store, where each fault below names what should not be: a
  // listed layer that does not answer; a service of the store's server folder that the portal does not list; and an
  // item of the administrator's of a service in that folder that does not answer.
  size_t Published(const std::string& name) {
    std::set<std::string> listed;
    const JsonObject layers = server_.Get(server_.SharingUrl() + "/portals/self/datastores/allDatasets/getLayers",
                                          {{"datastoreId", Store(name)}});
    for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) {
      const std::string url = layer["layer"]["url"].Text();
      EXPECT_TRUE(Answers(url)) << "A listed layer does not answer: " << url;
      listed.insert(url.substr(0, url.rfind('/', url.rfind("Server/"))));
    }
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    for (const ServiceListEntry& service : services) {
      if (!service.name.starts_with(name + "/")) continue;
      EXPECT_TRUE(listed.contains(server_.RestUrl() + "/services/" + service.name))
          << "The portal does not list the service " << service.name;
    }
    for (const std::string& place : {std::string(), "/" + portal_folder_}) {
      for (const JsonValue& item :
           server_.Get(server_.SharingUrl() + "/content/users/admin" + place)["items"].Elements()) {
        const std::string url = item["url"].Text();
        if (url.find("/services/" + name + "/") == std::string::npos) continue;
        EXPECT_TRUE(Answers(url)) << "An item points at nothing: " << item.ToString();
      }
    }
    return listed.size();
  }

  // Deletes the services of the store's server folder, so that the server does not slow with each run's.
  void DeleteServices(const std::string& name) const {
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    for (const ServiceListEntry& service : services) {
      if (service.name.starts_with(name + "/"))
        EXPECT_OK(server_.Admin().DeleteConfiguration(service.name, service.type));
    }
  }

  // The tables of the managed geodatabase, which a publish by reference leaves as they are.
  std::string Tables() const {
    return RunProgram({"sqlite3", (server_.Root() / "data/managed.gpkg").Text(),
                       "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1"})
        .out;
  }

  // What the run says it made or refreshed answers, and what it says it could not make is not there. A service whose
  // start failed is made all the same, and the run names it and says to start it by hand.
  void ExpectReported(const std::string& name, const ToolOutcome& outcome) const {
    JsonObject result;
    ASSERT_OK(JsonObject::Parse(outcome.Output("createdSvcsInfo"), result)) << outcome.Messages();
    const std::string warnings = outcome.Messages("warning");
    const auto expect_answers = [&](const std::string& path) {
      if (warnings.find(path + ": The service was created but could not be started") != std::string::npos ||
          warnings.find(path + ": The service was stopped for its refresh and could not be started again") !=
              std::string::npos) {
        EXPECT_OK(server_.Admin().StartConfiguration(path, "MapServer"));
      }
      EXPECT_TRUE(Answers(server_.RestUrl() + "/services/" + path + "/MapServer")) << path << "\n" << warnings;
    };
    for (const JsonValue& created : result["createdServices"].Elements()) {
      expect_answers(created["serviceFolder"].Text() + "/" + created["serviceName"].Text());
    }
    for (const char* list : {"refreshedServices", "failedToRefreshServices"}) {
      for (const JsonValue& refreshed : result[list].Elements()) {
        expect_answers(name + "/" + refreshed["displayName"].Text());
      }
    }
    for (const JsonValue& failed : result["failedToCreateServices"].Elements()) {
      bool exists = true;
      EXPECT_OK(server_.Admin().ServiceExists(name + "/" + failed["serviceName"].Text(), "MapServer", exists));
      EXPECT_FALSE(exists) << failed.ToString();
      EXPECT_THAT(warnings, ::testing::HasSubstr(failed["serviceName"].Text()));
    }
  }

  const FileSystemPath original_ = TestFolder() / "stores/town.gpkg";
  std::map<std::string, std::string> stores_;
  std::string portal_folder_;
  std::string tables_before_;
};

TEST_F(BulkPublishFaults, APublishFailsAndSaysWhyOrLeavesOnlyWholeServicesThatTheNextRunCompletes) {
  Run({.tool = "PublishDatasetsInDataStore",
       .arguments = [&](int count) { return Arguments(fmt::format("B{}", count)); },
       .expect_done =
           [&](int count, const ToolOutcome& outcome) {
             const std::string name = fmt::format("B{}", count);
             ExpectReported(name, outcome);
             // A run that could not publish every dataset is finished by the next.
             if (Published(name) < 3) {
               std::string none;
               const ToolOutcome again = RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none);
               EXPECT_TRUE(again.Succeeded()) << again.Messages();
             }
             EXPECT_EQ(Published(name), 3u) << outcome.Messages();
             DeleteServices(name);
           },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(Published("Earlier"), 3u);
             EXPECT_EQ(Tables(), tables_before_);
           },
       .expect_undone = [&](int count) { Published(fmt::format("B{}", count)); },
       // A run makes some 370 writes and calls, over a hundred for each dataset.
       .stride = 12,
       .rerun = true});
}

// A later run over a store that has changed since its first: a dataset gone, whose service the run deletes; one added,
// which it publishes; and one with a new column, whose service it refreshes.
TEST_F(BulkPublishFaults, ARefreshFailsAndSaysWhyOrBringsEveryServiceUpToDate) {
  // Each run's store, published whole, then changed, once for the run and its rerun.
  const auto arguments = [&](int count) {
    const std::string name = fmt::format("R{}", count);
    if (stores_.contains(name)) return Arguments(name);
    std::string none;
    EXPECT_TRUE(RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none).Succeeded());
    WorkspacePtr workspace;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, File(name), workspace));
    TablePtr table;
    EXPECT_OK(workspace->OpenTable("Hydrants", table));
    EXPECT_OK(table->AddField({.name = "depth", .type = FieldType::kDouble}));
    EXPECT_OK(workspace->OpenTable("Mains", table));
    EXPECT_OK(table->Delete());
    EXPECT_OK(workspace->CreateTable("Valves", {{.name = "size"}}, table));
    return Arguments(name);
  };
  // Each dataset's service, as it should be after the run.
  const auto up_to_date = [&](const std::string& name) {
    bool exists = true;
    EXPECT_OK(server_.Admin().ServiceExists(name + "/Mains", "MapServer", exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(Answers(server_.RestUrl() + "/services/" + name + "/Valves/FeatureServer/0"));
    const JsonObject hydrants = server_.Get(server_.RestUrl() + "/services/" + name + "/Hydrants/FeatureServer/0");
    EXPECT_THAT(hydrants.ToString(), ::testing::HasSubstr("\"depth\""));
    EXPECT_EQ(Published(name), 3u);
  };
  Run({.tool = "PublishDatasetsInDataStore",
       .arguments = arguments,
       .expect_done =
           [&](int count, const ToolOutcome& outcome) {
             const std::string name = fmt::format("R{}", count);
             ExpectReported(name, outcome);
             // A run that did all says nothing but that it did; one that warns of what it could not do is
             // finished by the next.
             if (!outcome.Messages("warning").empty()) {
               std::string none;
               const ToolOutcome again = RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none);
               EXPECT_TRUE(again.Succeeded()) << again.Messages();
             }
             up_to_date(name);
             DeleteServices(name);
           },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(Published("Earlier"), 3u);
             EXPECT_EQ(Tables(), tables_before_);
           },
       // What the run had not come to is as it was, and answers.
       .expect_undone = [&](int count) { Published(fmt::format("R{}", count)); },
       // Some 145 writes and calls; the seventh reads the refreshed service's configuration.
       .stride = 6,
       .rerun = true});
}

// The bulk publish run in the client as the server would run it, over a store of twelve datasets, and killed with
// SIGKILL while it makes its first service, or with the server too while it makes a later one; the server then starts
// again. Once the server has heard nothing from the client for three heartbeats, or at its start, no service is
// left that the portal does not list, what the portal lists answers, the services listed before the kill stay, the
// managed geodatabase has no table more, and the next run publishes every dataset.
class BulkPublishKills : public BulkPublishFaults {
 protected:
  BulkPublishKills() : BulkPublishFaults({{"workerHeartbeatSeconds", kHeartbeatSeconds}}) {}

  // The store's copy of the name, with nine tables more than the first, so that its run takes a while.
  void AddLargeStore(const std::string& name) {
    Store(name);
    WorkspacePtr workspace;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, File(name), workspace));
    for (int i = 0; i < 9; ++i) {
      TablePtr table;
      EXPECT_OK(workspace->CreateTable(
          fmt::format("Valves{}", i),
          {{.name = "size"}, {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint}}},
          table));
    }
  }

  // The services of the store's server folder, and those of them whose layers the portal lists, by their paths below
  // the server's services, which do not change when the server starts again on another port.
  std::set<std::string> Services(const std::string& name) const {
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    std::set<std::string> names;
    for (const ServiceListEntry& service : services) {
      if (service.name.starts_with(name + "/")) names.insert(service.name);
    }
    return names;
  }

  std::set<std::string> Listed(const std::string& name) {
    std::set<std::string> listed;
    const JsonObject layers = server_.Get(server_.SharingUrl() + "/portals/self/datastores/allDatasets/getLayers",
                                          {{"datastoreId", Store(name)}});
    for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) {
      const std::string url = layer["layer"]["url"].Text();
      const size_t start = url.find("/services/") + std::string_view("/services/").size();
      listed.insert(url.substr(start, url.rfind('/', url.rfind("Server/")) - start));
    }
    return listed;
  }

  // How often the server has told that it settled a lost run whose client had ended.
  size_t SettledLostRuns() const {
    const std::string log = server_.Log();
    size_t count = 0;
    for (size_t at = log.find(kSettledLostRun); at != std::string::npos; at = log.find(kSettledLostRun, at + 1)) {
      ++count;
    }
    return count;
  }

  static constexpr std::string_view kSettledLostRun = "which was taken as lost, has ended: what it made is settled";
  static constexpr int kHeartbeatSeconds = 2;
  static constexpr size_t kDatasets = 12;
};

TEST_F(BulkPublishKills, AKilledClientLeavesOnlyWholeServicesAndTheNextRunFinishes) {
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed" : "the client killed");
    // A run that has published every dataset before its client is stopped has nothing left to kill; another is held.
    std::string name;
    std::set<std::string> listed_before;
    std::unique_ptr<Process> client;
    for (int tried = 0; tried < 5 && !client; ++tried) {
      name = fmt::format("K{}{}", server_too, tried);
      AddLargeStore(name);
      std::vector<std::string> command = Arguments(name);
      command.insert(command.begin(), {BuiltProgram("zandrel"), "run", "PublishDatasetsInDataStore", "--json"});
      command.insert(command.end(), {"--server", server_.Root().Text()});
      auto started = std::make_unique<Process>(command);
      // Once a service is made that the portal does not list yet: the first, or a later one when the server is killed
      // too. The run makes one service after another, and has then told the server that each one that the portal
      // lists is whole: those stay. One listed later may not be yet.
      ASSERT_TRUE(Eventually([&] {
        listed_before = Listed(name);
        return Services(name).size() > listed_before.size() && listed_before.size() >= (server_too ? 2u : 0u);
      })) << started->Err();
      started->Signal(SIGSTOP);
      if (Listed(name).size() == kDatasets) {
        started->Signal(SIGCONT);
        ASSERT_EQ(started->Wait().exit_status, 0) << started->Err();
      } else {
        client = std::move(started);
      }
    }
    ASSERT_TRUE(client) << "Each run had published every dataset before its client could be stopped.";
    const auto killed = std::chrono::steady_clock::now();
    const size_t settled_before = SettledLostRuns();
    if (server_too) server_.Stop(SIGKILL);
    client->Signal(SIGKILL);
    client->Wait();
    if (server_too) server_.Start();
    EXPECT_TRUE(Eventually([&] {
      const std::set<std::string> services = Services(name);
      return std::ranges::includes(Listed(name), services);
    })) << server_.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              SlowBuildBound(std::chrono::seconds(kHeartbeatSeconds * 3 + 5)));
    // The server settles a lost run again once it sees its client end, which the rerun waits for.
    EXPECT_TRUE(Eventually([&] { return SettledLostRuns() > settled_before; })) << server_.Log();
    Published(name);
    EXPECT_TRUE(std::ranges::includes(Listed(name), listed_before));
    EXPECT_EQ(Tables(), tables_before_);

    std::string none;
    const ToolOutcome rerun = RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none);
    ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
    EXPECT_EQ(Published(name), kDatasets) << rerun.Messages();
    EXPECT_EQ(Published("Earlier"), 3u);
    DeleteServices(name);
  }
}

// A later run over the store once every dataset has a new column, whose client is killed while the run has a service
// stopped for its refresh, or with the server too, which then starts again: the server starts the service again once
// it has heard nothing from the client for three heartbeats, or at its start, and the next run brings every service up
// to date.
TEST_F(BulkPublishKills, AKilledClientsRefreshLeavesNoServiceStoppedAndTheNextRunFinishes) {
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed" : "the client killed");
    const std::string name = fmt::format("Refreshed{}", server_too);
    AddLargeStore(name);
    std::string none;
    ASSERT_TRUE(RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none).Succeeded());
    ASSERT_EQ(Published(name), kDatasets);
    // Each dataset given a new column, for a run that refreshes every service.
    const auto add_column = [&](const std::string& column) {
      WorkspacePtr workspace;
      ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, File(name), workspace));
      std::vector<std::string> tables{"Hydrants", "Mains", "Inspections"};
      for (int i = 0; i < 9; ++i) tables.push_back(fmt::format("Valves{}", i));
      for (const std::string& table_name : tables) {
        TablePtr table;
        ASSERT_OK(workspace->OpenTable(table_name, table));
        ASSERT_OK(table->AddField({.name = column, .type = FieldType::kDouble}));
      }
    };
    const std::set<std::string> services = Services(name);
    const auto is_stopped = [&](const std::string& service) {
      ServiceStatus status;
      const bool stopped =
          SUCCEEDED(server_.Admin().GetConfigurationStatus(service, "MapServer", status)) && !status.started;
      ClearErrorInfo();
      return stopped;
    };
    const auto stopped = [&] {
      std::vector<std::string> names;
      std::ranges::copy_if(services, std::back_inserter(names), is_stopped);
      return names;
    };
    // Each service is stopped only for a moment: the client is stopped again and again, a moment at a time, until a
    // look finds a service stopped while it is. A run that ends before then is left, and the next column's is held.
    std::string column;
    std::unique_ptr<Process> client;
    for (int tried = 0; tried < 5 && !client; ++tried) {
      column = fmt::format("depth{}", tried);
      add_column(column);
      std::vector<std::string> command = Arguments(name);
      command.insert(command.begin(), {BuiltProgram("zandrel"), "run", "PublishDatasetsInDataStore", "--json"});
      command.insert(command.end(), {"--server", server_.Root().Text()});
      auto started = std::make_unique<Process>(command);
      while (true) {
        started->Signal(SIGSTOP);
        if (!stopped().empty()) {
          client = std::move(started);
          break;
        }
        started->Signal(SIGCONT);
        if (!started->Out().empty()) {
          ASSERT_EQ(started->Wait().exit_status, 0) << started->Err();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ASSERT_TRUE(client) << "Each run had started its services again before its client could be stopped.";
    const auto killed = std::chrono::steady_clock::now();
    if (server_too) server_.Stop(SIGKILL);
    client->Signal(SIGKILL);
    client->Wait();
    if (server_too) server_.Start();
    EXPECT_TRUE(Eventually([&] { return stopped().empty(); })) << server_.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              SlowBuildBound(std::chrono::seconds(kHeartbeatSeconds * 3 + 5)));
    EXPECT_EQ(Published(name), kDatasets);

    const ToolOutcome rerun = RunWithFault("PublishDatasetsInDataStore", Arguments(name), 0, none);
    ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
    EXPECT_THAT(stopped(), ::testing::IsEmpty()) << rerun.Messages();
    for (const std::string& service : Services(name)) {
      const JsonObject layer = server_.Get(server_.RestUrl() + "/services/" + service + "/FeatureServer/0");
      EXPECT_THAT(layer.ToString(), ::testing::HasSubstr(fmt::format("\"{}\"", column))) << service;
    }
    EXPECT_EQ(Published(name), kDatasets);
  }
}

// By value, the staging copies the map's data into the definition; by reference, it packs the document alone. Each
// run stages into a file of its own in a folder that holds a definition staged before.
class StagingFaults : public InjectedFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(StagingFaults, AStagingFailsAndSaysWhyOrWritesAWholeDefinition) {
  const bool by_reference = GetParam();
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath out = TestFolder() / "out";
  const FileSystemPath draft = out / "sample.sddraft";
  const FileSystemPath earlier = StageDraft(MapServiceDraft("Sample", "", WriteSampleMap(data), by_reference), draft);
  const std::map<std::string, std::string> data_before = FilesIn(data);
  const std::map<std::string, std::string> before = FilesIn(out);
  const auto output = [&](int count) { return out / fmt::format("{}.sd", count); };
  // Besides the draft and the definitions, the folder holds nothing: no staging folder, and no partial archive.
  const auto left = [&](int count) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : FilesIn(out)) {
      if (!before.contains(name) && name != fmt::format("/{}.sd", count)) names.push_back(name);
    }
    return names;
  };
  Run({.tool = "StageService",
       .arguments =
           [&](int count) {
             return std::vector<std::string>{"in_service_definition_draft=" + draft.Text(),
                                             "out_service_definition=" + output(count).Text()};
           },
       .expect_done =
           [&](int count, const ToolOutcome&) {
             const std::vector<std::string> names = WholeArchive(output(count));
             EXPECT_THAT(names, ::testing::IsSupersetOf({"manifest.json", "serviceconfiguration.json"}));
             // By value, the copy of the data is there too.
             EXPECT_EQ(std::ranges::any_of(
                           names, [](const std::string& name) { return name.find(".gdb/") != std::string::npos; }),
                       !by_reference)
                 << Join(names, ", ");
             EXPECT_THAT(left(count), ::testing::IsEmpty());
             ASSERT_OK(output(count).Delete());
           },
       .expect_earlier_data =
           [&] {
             EXPECT_TRUE(FilesIn(data) == data_before);
             const std::map<std::string, std::string> now = FilesIn(out);
             for (const auto& [name, bytes] : before) EXPECT_TRUE(now.contains(name) && now.at(name) == bytes) << name;
           },
       .expect_undone =
           [&](int count) {
             EXPECT_FALSE(output(count).Exists());
             EXPECT_THAT(left(count), ::testing::IsEmpty());
           },
       .stride = by_reference ? 2 : 6,
       .rerun = true});
  EXPECT_FALSE(WholeArchive(earlier).empty());
}

INSTANTIATE_TEST_SUITE_P(ByReferenceAndByValue, StagingFaults, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "ByReference" : "ByValue"; });

}  // namespace
}  // namespace zandrel
