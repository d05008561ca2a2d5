#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/staged_drafts.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "server_publishing.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Portal publishes of CSV items, and replacements of map services published from uploads, whose job dies: its worker
// or client killed at a step of an overwrite, or while it copies rows, with the server too, which then starts again.
// The server settles the lost job: the old service answers with its rows, or the new one with its own, and no table,
// input folder or backup is left that no service holds.
namespace zandrel {
namespace {

constexpr int kHeartbeatSeconds = 1;

std::string Csv(std::string_view prefix, int rows) {
  std::string text = "name,x,y\n";
  for (int i = 0; i < rows; ++i) text += fmt::format("{}{},{:.4f},{:.4f}\n", prefix, i, 10 + i * 1e-4, 50 + i * 1e-4);
  return text;
}

class KilledPublishes : public ::testing::Test {
 protected:
  KilledPublishes() : server_({{"workerHeartbeatSeconds", kHeartbeatSeconds}}) {}

  std::string UserUrl() const { return server_.SharingUrl() + "/content/users/admin"; }

  // A new CSV item of `rows` rows, published through the portal, whose job is held once its service answers.
  struct HeldCsvPublish {
    TestServer::HeldJob held;
    std::string item;
    std::string service_item;
    JsonObject parameters;
  };
  HeldCsvPublish HoldCsvPublishOnceItAnswers(const std::string& base, int rows) {
    HeldCsvPublish publish;
    publish.held = server_.HoldJob(
        base,
        [&](const std::string& name) {
          publish.item = AddCsv(name, Csv("Row", rows), publish.parameters);
          publish.parameters.Set("name", name);
          const JsonObject published = server_.Post(
              UserUrl() + "/publish",
              {{"itemId", publish.item}, {"filetype", "csv"}, {"publishParameters", publish.parameters.ToString()}});
          publish.service_item = published["services"].Elements()[0]["serviceItemId"].Text();
          return published["services"].Elements()[0]["jobId"].Text();
        },
        [&](const std::string& name) { return !Rows(name).empty(); });
    return publish;
  }

  // The overwrite of the hosted service of `parameters` by a new CSV item of seven rows, its job held once `reached`.
  void HoldCsvOverwrite(const std::string& name, const JsonObject& parameters, const std::function<bool()>& reached) {
    server_.HoldJob(
        name,
        [&](const std::string&) {
          JsonObject analysed;
          const std::string item = AddCsv(name, Csv("New", 7), analysed);
          const JsonObject published =
              server_.Post(UserUrl() + "/publish", {{"itemId", item},
                                                    {"filetype", "csv"},
                                                    {"publishParameters", parameters.ToString()},
                                                    {"overwrite", "true"}});
          return published["services"].Elements()[0]["jobId"].Text();
        },
        [&](const std::string&) { return reached(); });
  }

  // The last of the user's items of the hosted feature service `title`; an empty object where there is none.
  JsonObject FeatureServiceItem(const std::string& title) const {
    JsonObject found;
    for (const JsonValue& item : server_.Get(UserUrl())["items"].Elements()) {
      if (item["type"].Text() == "Feature Service" && item["title"].Text() == title) found = *item.AsObject();
    }
    return found;
  }

  // A portal item's status, or "(gone)" once the item is.
  std::string ItemStatus(const std::string& item_id) const {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.SharingUrl() + "/content/items/" + item_id + "/status", reply);
    ClearErrorInfo();
    return FAILED(hr) ? std::string("(gone)") : reply["status"].Text();
  }

  // How often the server's log holds `line`.
  int LogLines(std::string_view line) const {
    const std::string log = server_.Log();
    int found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    return found;
  }

  // What a sweep of a replacement by PublishServiceDefinition compares after each run, which may have been killed.
  struct ReplacementSweep {
    std::function<std::string()> served;     // what the service answers
    std::function<std::string()> inventory;  // what stands of its services, folders and tables
    std::string before;                      // the inventory before the sweep
    int kills = 0;
    int lost_runs = 0;
  };

  // False for a run that was not killed, which must have replaced the service whole. For one that was, true once the
  // server has settled the lost run: the service answers as before the run or as after it, and all else is as before.
  bool SettledAKilledRun(ReplacementSweep& sweep, const ProcessResult& run, int runs_before,
                         const std::string& old_answer, const std::string& new_answer) {
    if (!Contains(run.err, "Injected kill")) {
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_EQ(sweep.served(), new_answer);
      EXPECT_EQ(sweep.inventory(), sweep.before);
      return false;
    }
    ++sweep.kills;
    sweep.lost_runs += LogLines("A client runs PublishServiceDefinition") - runs_before;
    const auto settled = [&] {
      if (LogLines("which was taken as lost, has ended") < sweep.lost_runs) return false;
      const std::string now = sweep.served();
      return (now == old_answer || now == new_answer) && sweep.inventory() == sweep.before;
    };
    EXPECT_TRUE(Eventually(settled)) << sweep.served() << "\n" << sweep.inventory() << "\n" << run.err << server_.Log();
    return true;
  }

  // The item's ID and the publish parameters that its analysis suggests, for the service `name`.
  std::string AddCsv(const std::string& title, const std::string& text, JsonObject& parameters) const {
    const JsonObject added = server_.Post(UserUrl() + "/addItem", {{"title", title}, {"type", "CSV"}, {"text", text}});
    const JsonObject analysis = server_.Post(server_.SharingUrl() + "/content/features/analyze",
                                             {{"itemid", added["id"].Text()}, {"filetype", "csv"}});
    parameters = analysis["publishParameters"].Members();
    return added["id"].Text();
  }

  // The service's first layer's names, sorted; empty when it does not answer.
  std::set<std::string> Rows(const std::string& name) const {
    JsonObject reply;
    std::set<std::string> names;
    if (FAILED(server_.Rest().Get(server_.RestUrl() + "/services/Hosted/" + name + "/FeatureServer/0/query", reply,
                                  {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}}))) {
      ClearErrorInfo();
      return names;
    }
    for (const JsonValue& feature : reply["features"].Elements()) names.insert(feature["attributes"]["name"].Text());
    return names;
  }

  static std::string Shown(const std::set<std::string>& names) {
    return Join(std::vector<std::string>(names.begin(), names.end()), ",");
  }

  static std::set<std::string> Names(std::string_view prefix, int rows) {
    std::set<std::string> names;
    for (int i = 0; i < rows; ++i) names.insert(fmt::format("{}{}", prefix, i));
    return names;
  }

  // The tables of the managed geodatabase.
  std::string Tables() const {
    return RunProgram({"sqlite3", (server_.Root() / "data/managed.gpkg").Text(),
                       "SELECT table_name FROM gpkg_contents ORDER BY 1"})
        .out;
  }

  // What lies in the input directory and its folder of hosted services: no backup, and no input folder of a service
  // that is not there.
  std::string Inputs() const {
    std::string text;
    for (const FileSystemPath& folder :
         {server_.Root() / "directories/tolvarinput", server_.Root() / "directories/tolvarinput/Hosted"}) {
      std::vector<FileSystemPath> entries;
      IgnoreFailure(folder.List(entries));
      // The file by which a killed publisher held its service's name goes too.
      std::vector<std::string> names;
      for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
      std::ranges::sort(names);
      for (const std::string& entry : names) text += entry + "\n";
    }
    return text;
  }

  void PublishAndWaitFor(const std::string& item, const JsonObject& parameters, bool overwrite) const {
    JsonObject published;
    RequestParameters request{{"itemId", item}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}};
    if (overwrite) request.emplace_back("overwrite", "true");
    ASSERT_OK(PublishAndWait(server_.Rest(), UserUrl() + "/publish", std::move(request), published));
  }

  TestServer server_;
};

// The overwrite run in a client as the portal's job would run it, killed before its first, second, ... file write,
// rename or HTTP call, until a run is not killed. After each kill, once the server has settled the lost run, the
// service answers with the rows of the item that it had, or with those of the other, and what lies in the managed
// geodatabase and the input directory is what the service holds.
TEST_F(KilledPublishes, AnOverwriteKilledAtAnyStepLeavesTheOldServiceOrTheNewOne) {
  JsonObject parameters;
  const std::string old_item = AddCsv("Wells", Csv("Old", 5), parameters);
  parameters.Set("name", "Wells");
  PublishAndWaitFor(old_item, parameters, false);
  ASSERT_EQ(Rows("Wells"), Names("Old", 5));
  JsonObject new_parameters;
  const std::string new_item = AddCsv("NewWells", Csv("New", 7), new_parameters);
  std::string service_item;
  for (const JsonValue& item : server_.Get(UserUrl())["items"].Elements()) {
    if (item["type"].Text() == "Feature Service") service_item = item["id"].Text();
  }
  ASSERT_FALSE(service_item.empty());
  const std::string tables = Tables();
  const std::string inputs = Inputs();

  // Each run overwrites with the item that the service does not serve. A killed run that the server held as a job is
  // settled once the server has seen its client end.
  bool serves_new = false;
  int kills = 0;
  const auto count_lines = [&](std::string_view line) {
    const std::string log = server_.Log();
    int found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    return found;
  };
  int lost_runs = 0;
  for (int count = 1;; count += count < 40 ? 3 : count / 6) {
    SCOPED_TRACE(fmt::format("killed at {}", count));
    const std::string& item = serves_new ? old_item : new_item;
    const JsonObject options{{"sourceUrl", server_.SharingUrl() + "/content/items/" + item + "/data"},
                             {"publishedThroughPortal", true},
                             {"targetFolder", "Hosted"},
                             {"overwrite", true},
                             {"serviceItemId", service_item},
                             {"fileName", "wells.csv"}};
    const int runs_before = count_lines("A client runs PublishPortalService");
    const ProcessResult run =
        RunProgram({BuiltProgram("zandrel"), "run", "PublishPortalService", "--json", "uploadItemId=-1", "fileType=CSV",
                    "portalPubParameters=" + parameters.ToString(), "hostedServerPubOptions=" + options.ToString(),
                    "--server", server_.Root().Text()},
                   {fmt::format("ZANDREL_KILL_AT={}", count)});
    const std::set<std::string> old_rows = serves_new ? Names("New", 7) : Names("Old", 5);
    const std::set<std::string> new_rows = serves_new ? Names("Old", 5) : Names("New", 7);
    if (!Contains(run.err, "Injected kill")) {
      ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_EQ(Rows("Wells"), new_rows);
      break;
    }
    ++kills;
    lost_runs += count_lines("A client runs PublishPortalService") - runs_before;
    const auto settled = [&] {
      if (count_lines("which was taken as lost, has ended") < lost_runs) return false;
      const std::set<std::string> rows = Rows("Wells");
      return (rows == old_rows || rows == new_rows) && Tables() == tables && Inputs() == inputs;
    };
    EXPECT_TRUE(Eventually(settled)) << "rows: " << Shown(Rows("Wells")) << "\ntables: " << Tables()
                                     << "\ninputs: " << Inputs() << "\n"
                                     << run.err << server_.Log();
    if (::testing::Test::HasFailure()) return;
    serves_new = Rows("Wells") == Names("New", 7);
    // The portal item stands for the service still.
    EXPECT_THAT(server_.Get(server_.SharingUrl() + "/content/items/" + service_item)["url"].Text(),
                ::testing::EndsWith("/Hosted/Wells/FeatureServer"));
  }
  EXPECT_GT(kills, 10);
}

// The replacement of a map service on premises, which serves the sample data by value, published from an upload in a
// client that the server holds as a job, killed before its first, second, ... file write, rename or HTTP call until a
// run is not killed. After each kill, once the server has settled the lost run, the service answers under its own
// name, running, with the rows of the definition that it served or of the other, and no service or input folder is
// left under a stamped name.
TEST_F(KilledPublishes, AReplacementOnPremisesKilledAtAnyStepLeavesTheOldServiceOrTheNewOne) {
  // A definition tells itself by the name of its first layer.
  const auto stage = [&](const std::string& wells) {
    const FileSystemPath data = TestFolder() / "data" / wells;
    const FileSystemPath map = WriteSampleMap(data);
    std::string text;
    EXPECT_OK(map.Read(text));
    EXPECT_OK(map.Write(ReplaceAll(text, "\"Wells\"", "\"" + wells + "\"")));
    ServiceDraft draft = MapServiceDraft("Town", "City", map, false);
    draft.Manifest().overwrite = true;
    return StageDraft(draft, TestFolder() / "drafts" / (wells + ".sddraft"));
  };
  const FileSystemPath old_sd = stage("OldWells");
  const FileSystemPath new_sd = stage("NewWells");
  UploadAndPublish(server_, old_sd);
  const auto served = [&] {
    JsonObject reply;
    if (FAILED(server_.Rest().Get(server_.RestUrl() + "/services/City/Town/MapServer/0/query", reply,
                                  {{"where", "1=1"}, {"returnCountOnly", "true"}}))) {
      ClearErrorInfo();
      return std::string("(no answer)");
    }
    const JsonObject service = server_.Get(server_.RestUrl() + "/services/City/Town/MapServer");
    return fmt::format("{}: {}", service["layers"].Elements()[0]["name"].Text(), reply["count"].Text());
  };
  const std::string old_served = served();
  ASSERT_THAT(old_served, ::testing::StartsWith("OldWells: "));
  const std::string new_served = ReplaceAll(old_served, "OldWells", "NewWells");
  // A publisher that runs holds the name of its service by a lock file that the settling leaves.
  File live;
  ASSERT_OK(live.Open(server_.Root() / "directories/tolvarinput/.publishing-6c697665.lock", File::Mode::kOpenOrCreate));
  ASSERT_OK(live.TryLock(File::LockKind::kExclusive));
  // The services of the folder and what lies in its input folder.
  const auto inventory = [&] {
    std::string text = server_.Get(server_.AdminUrl() + "/services/City")["services"].ToString() + "\n";
    std::vector<FileSystemPath> entries;
    IgnoreFailure((server_.Root() / "directories/tolvarinput/City").List(entries));
    std::vector<std::string> names;
    for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
    std::ranges::sort(names);
    return text + Join(names, "\n") + "\n" + Inputs() + Tables();
  };
  ReplacementSweep sweep{.served = served, .inventory = inventory, .before = inventory()};
  bool serves_new = false;
  std::string run_err;
  // Each step at the service, at its stamped backup or at the creation of the new one is killed at, one by one; the
  // many reads and writes between them are sampled.
  const auto next = [](int count, const std::string& err) {
    const bool at_service = Contains(err, "/services/City/Town") || Contains(err, "/createService");
    return at_service && !Contains(err, "/iteminfo") ? count + 1 : count + std::max(6, count / 3);
  };
  for (int count = 1;; count = next(count, run_err)) {
    SCOPED_TRACE(fmt::format("killed at {}", count));
    const std::string upload = UploadDefinition(server_, serves_new ? old_sd : new_sd);
    const int runs_before = LogLines("A client runs PublishServiceDefinition");
    const ProcessResult run = RunProgram({BuiltProgram("zandrel"), "run", "PublishServiceDefinition", "--json",
                                          "in_sdp_id=" + upload, "--server", server_.Root().Text()},
                                         {fmt::format("ZANDREL_KILL_AT={}", count)});
    run_err = run.err;
    const std::string& old_answer = serves_new ? new_served : old_served;
    const std::string& new_answer = serves_new ? old_served : new_served;
    const bool killed = SettledAKilledRun(sweep, run, runs_before, old_answer, new_answer);
    if (::testing::Test::HasFailure()) return;
    if (!killed) break;
    serves_new = served() == new_served;
  }
  EXPECT_GT(sweep.kills, 10);
}

// The replacement on premises of a cached map service with feature access, whose data by value the publish copies into
// the managed geodatabase, killed at some of its steps: a definition that keeps the existing cache backs the old
// service up in a folder and deletes it, one that does not renames it aside, where it stays with its cache once the new
// service is whole. After each kill, once the server has settled the lost run, the service answers under its own name
// with the layers of one definition or the other, the managed geodatabase holds only the copies that the services on
// the server name, and no backup folder or input folder is left that no service has.
TEST_F(KilledPublishes, ACachedReplacementKilledAtSomeStepsLeavesTheOldServiceOrTheNewOneWithTheirCopies) {
  for (const bool keep_cache : {true, false}) {
    SCOPED_TRACE(keep_cache ? "keeping the cache" : "dropping the cache");
    const std::string name = keep_cache ? "Kept" : "Dropped";
    // A definition tells itself by the name of its first layer.
    const auto stage = [&](const std::string& wells, bool replaces) {
      const FileSystemPath data = TestFolder() / name / wells;
      const FileSystemPath map = WriteSampleMap(data);
      std::string text;
      EXPECT_OK(map.Read(text));
      EXPECT_OK(map.Write(ReplaceAll(text, "\"Wells\"", "\"" + wells + "\"")));
      ServiceDraft draft = MapServiceDraft(name, "City", map, false);
      ServiceManifest& manifest = draft.Manifest();
      manifest.overwrite = replaces;
      manifest.keep_existing_cache = keep_cache;
      manifest.tiling_scheme = SampleCache(128);
      JsonObject service = manifest.FirstConfiguration()->Json();
      service["properties"].Members().Set("isCached", "true");
      service.Set("extensions",
                  JsonArray{JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}, {"capabilities", "Query"}}});
      return StageDraft(draft, TestFolder() / name / "drafts" / (wells + (replaces ? "" : "First") + ".sddraft"));
    };
    UploadAndPublish(server_, stage("OldWells", false));
    const FileSystemPath old_sd = stage("OldWells", true);
    const FileSystemPath new_sd = stage("NewWells", true);
    const std::string url = server_.RestUrl() + "/services/City/" + name + "/MapServer";
    const auto served = [&] {
      JsonObject service;
      if (FAILED(server_.Rest().Get(url, service, {{"f", "json"}}))) {
        ClearErrorInfo();
        return std::string("(no answer)");
      }
      return service["layers"].Elements()[0]["name"].Text();
    };
    ASSERT_EQ(served(), "OldWells") << server_.Log();
    // The services of the folder but for stamped backups, what lies in its input folder but for the backups' input
    // folders, and the copies in the managed geodatabase that no service of the folder names.
    const auto inventory = [&] {
      std::vector<std::string> services;
      std::string documents;
      for (const JsonValue& listed : server_.Get(server_.AdminUrl() + "/services/City")["services"].Elements()) {
        const std::string service = listed["serviceName"].Text();
        const JsonObject configuration =
            server_.Get(server_.AdminUrl() + "/services/City/" + service + "." + listed["type"].Text());
        std::string document;
        IgnoreFailure(FileSystemPath(configuration["properties"]["filePath"].Text()).Read(document));
        documents += document;
        if (!service.starts_with(name + "_")) services.push_back(service);
      }
      std::vector<FileSystemPath> entries;
      IgnoreFailure((server_.Root() / "directories/tolvarinput/City").List(entries));
      for (const FileSystemPath& entry : entries) {
        if (!entry.FileName().starts_with(name + "_")) services.push_back("input " + entry.FileName());
      }
      // Named whole: "Kept_wells" is not named by "Kept_wells_1".
      const auto names = [&](const std::string& table) {
        for (size_t at = documents.find(table); at != std::string::npos; at = documents.find(table, at + 1)) {
          const char after = at + table.size() < documents.size() ? documents[at + table.size()] : ' ';
          if (!std::isalnum(static_cast<unsigned char>(after)) && after != '_') return true;
        }
        return false;
      };
      for (const std::string& table : Split(Tables(), '\n')) {
        if (!table.empty() && !names(table.substr(table.rfind('.') + 1))) services.push_back("unnamed " + table);
      }
      std::ranges::sort(services);
      return Join(services, "\n") + "\n" + Inputs();
    };
    ReplacementSweep sweep{.served = served, .inventory = inventory, .before = inventory()};
    bool serves_new = false;
    int kills_after_made = 0;
    // A few steps, the last beyond the end: keeping the cache, before the backup, while the backup folder is made,
    // while the new service's data is extracted and copied, and once it is whole, while the old copies go; dropping it,
    // before and after the record of the backup, while the data is copied and while the new cache is made.
    const std::vector<int> counts =
        keep_cache ? std::vector<int>{18, 40, 135, 303, 454, 100000} : std::vector<int>{27, 28, 141, 316, 100000};
    for (const int count : counts) {
      SCOPED_TRACE(fmt::format("killed at {}", count));
      const int runs_before = LogLines("A client runs PublishServiceDefinition");
      // The server tells that the lost run's client has ended a moment before it has settled the record of the run's
      // backup, and refuses a replacement until it has: such a run goes again.
      ProcessResult run;
      for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string upload = UploadDefinition(server_, serves_new ? old_sd : new_sd);
        run = RunProgram({BuiltProgram("zandrel"), "run", "PublishServiceDefinition", "--json", "in_sdp_id=" + upload,
                          "--server", server_.Root().Text()},
                         {fmt::format("ZANDREL_KILL_AT={}", count)});
        if (!Contains(run.out + run.err, "its backup is not settled yet")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      const std::string old_answer = serves_new ? "NewWells" : "OldWells";
      const std::string new_answer = serves_new ? "OldWells" : "NewWells";
      const bool killed = SettledAKilledRun(sweep, run, runs_before, old_answer, new_answer);
      if (::testing::Test::HasFailure()) return;
      if (!killed) break;
      if (served() == new_answer) ++kills_after_made;
      serves_new = served() == "NewWells";
    }
    EXPECT_EQ(sweep.kills, static_cast<int>(counts.size()) - 1);
    if (keep_cache) EXPECT_GT(kills_after_made, 0) << "No kill came after the new service was whole.";
  }
}

// The portal's overwrite of a hosted service, whose worker is killed, or with the server too, which then starts again,
// once the old service no longer answers: the old service answers again with its rows, its item stands for it, and
// the managed geodatabase and the input directory hold what they held before.
TEST_F(KilledPublishes, AnOverwriteWhoseWorkerIsKilledPutsTheOldServiceBack) {
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed too" : "the worker killed");
    const std::string name = server_too ? "Springs" : "Wells";
    JsonObject parameters;
    const std::string old_item = AddCsv(name, Csv("Old", 5), parameters);
    parameters.Set("name", name);
    PublishAndWaitFor(old_item, parameters, false);
    ASSERT_EQ(Rows(name), Names("Old", 5));
    const std::string tables = Tables();
    const std::string inputs = Inputs();
    HoldCsvOverwrite(name, parameters, [&] { return Rows(name).empty(); });
    server_.KillWorkers(server_too);
    EXPECT_TRUE(Eventually([&] { return Rows(name) == Names("Old", 5) && Tables() == tables && Inputs() == inputs; }))
        << Shown(Rows(name)) << "\n"
        << Tables() << Inputs() << server_.Log();
    EXPECT_TRUE(FeatureServiceItem(name)["url"].Text().ends_with("/Hosted/" + name + "/FeatureServer"));
  }
}

// A publish whose worker is killed once its service answers: the item's status says "failed" only once the lost job is
// settled, so that the same publish, run again as soon as the status says so, finds the name free.
TEST_F(KilledPublishes, APublishKilledOnceItsServiceAnswersFailsOnlyOnceItIsSettled) {
  HeldCsvPublish publish = HoldCsvPublishOnceItAnswers("Answering", 50);
  server_.KillWorkers(false);
  // The failed new item goes.
  ASSERT_TRUE(Eventually([&] {
    const std::string status = ItemStatus(publish.service_item);
    return status == "(gone)" || status == "failed";
  }));
  PublishAndWaitFor(publish.item, publish.parameters, false);
  EXPECT_EQ(Rows(publish.held.name), Names("Row", 50));
}

// A publish killed once its service answers, while another connection holds the service's table: the half-made service
// cannot be deleted then, and the item says nothing yet, so that a rerun on seeing its status finds the name free.
// Once the table is let go, a later settling deletes the service and the item fails.
TEST_F(KilledPublishes, APublishWhoseHalfMadeServiceIsHeldFailsOnlyOnceItIsDeleted) {
  HeldCsvPublish publish = HoldCsvPublishOnceItAnswers("Holding", 20);
  const TestServer::HeldJob& held = publish.held;
  const auto status = [&] { return ItemStatus(publish.service_item); };
  {
    WorkspacePtr managed;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server_.Root() / "data/managed.gpkg", managed));
    TablePtr table;
    ASSERT_OK(managed->OpenTable(held.name + "_data", table));
    server_.KillWorkers(false);
    ASSERT_TRUE(Eventually([&] { return Contains(server_.Log(), "cannot be deleted now; it is tried again"); }))
        << server_.Log();
    // Past a later settling, which cannot delete it either.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(status(), "processing");
  }
  // The failed new item goes, and its status tells why.
  EXPECT_TRUE(Eventually([&] { return status() == "failed"; })) << status() << server_.Log();
  PublishAndWaitFor(publish.item, publish.parameters, false);
  EXPECT_EQ(Rows(held.name), Names("Row", 20));
}

// The portal's overwrite of a hosted service whose worker is killed once the new service answers, or with the server
// too, which then starts again: what the item's status says, once it has one, is what stands: "completed" with the new
// rows, or "failed" with the old ones.
TEST_F(KilledPublishes, AnOverwriteKilledOnceItsNewServiceAnswersSaysWhatStands) {
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed too" : "the worker killed");
    const std::string name = server_too ? "Wells" : "Pumps";
    JsonObject parameters;
    const std::string old_item = AddCsv(name, Csv("Old", 5), parameters);
    parameters.Set("name", name);
    PublishAndWaitFor(old_item, parameters, false);
    const std::string service_item = FeatureServiceItem(name)["id"].Text();
    ASSERT_FALSE(service_item.empty());
    HoldCsvOverwrite(name, parameters, [&] { return Rows(name) == Names("New", 7); });
    server_.KillWorkers(server_too);
    JsonObject status;
    ASSERT_OK(AwaitItemStatus(server_.Rest(), server_.SharingUrl(), service_item, status));
    const std::set<std::string> rows = Rows(name);
    if (status["status"].Text() == "completed") {
      EXPECT_EQ(rows, Names("New", 7)) << status.ToString();
    } else {
      EXPECT_EQ(rows, Names("Old", 5)) << status.ToString();
    }
  }
}

// A publish of 20,000 rows whose worker is killed while it copies them, or with the server too, which then starts
// again: its item fails and goes, no table or input folder is left, and the next publish of the name gets the plain
// table name.
TEST_F(KilledPublishes, APublishKilledWhileItCopiesRowsLeavesNoTableOrFolder) {
  const std::string tables = Tables();
  // The input folder of the hosted services' server folder may stay, empty.
  const auto inputs = [&] { return ReplaceAll(Inputs(), "Hosted\n", ""); };
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed too" : "the worker killed");
    std::string item;
    JsonObject parameters;
    const TestServer::HeldJob held = server_.HoldJob(
        server_too ? "Both" : "Worker",
        [&](const std::string& name) {
          item = AddCsv(name, Csv("Row", 20000), parameters);
          parameters.Set("name", name);
          const JsonObject published =
              server_.Post(UserUrl() + "/publish",
                           {{"itemId", item}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}});
          return published["services"].Elements()[0]["jobId"].Text();
        },
        [&](const std::string&) { return Tables() != tables; });
    server_.KillWorkers(server_too);
    const auto service_items = [&] {
      int count = 0;
      for (const JsonValue& listed : server_.Get(UserUrl())["items"].Elements()) {
        if (listed["type"].Text() == "Feature Service") ++count;
      }
      return count;
    };
    EXPECT_TRUE(Eventually([&] { return Tables() == tables && inputs().empty() && service_items() == 0; }))
        << Tables() << Inputs() << server_.Log();

    PublishAndWaitFor(item, parameters, false);
    const std::vector<std::string> now = Split(Tables(), '\n');
    EXPECT_EQ(std::ranges::count_if(now, [](const std::string& table) { return !table.empty(); }), 1) << Tables();
    for (const std::string& table : now) EXPECT_FALSE(table.ends_with("_1")) << table;
    ASSERT_OK(server_.Admin().DeleteConfiguration("Hosted/" + held.name, "FeatureServer"));
  }
}

}  // namespace
}  // namespace zandrel
