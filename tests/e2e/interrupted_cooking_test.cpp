#include <algorithm>
#include <csignal>
#include <filesystem>
#include <list>

#include "e2e/cached_map.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// The bundles of the scale 96000, in the order in which a run takes them.
constexpr char kNorthWest[] = "R0080C0080.bundle";
constexpr char kSouthWest[] = "R0100C0080.bundle";
constexpr char kNorthEast[] = "R0080C0100.bundle";

bool HasOpen(pid_t process, const fs::path& file, bool for_writing = true) {
  std::error_code gone;
  for (fs::directory_iterator link(fmt::format("/proc/{}/fd", process), gone), end; link != end; link.increment(gone)) {
    const fs::file_status mode = link->symlink_status(gone);
    const bool writes = (mode.permissions() & fs::perms::owner_write) != fs::perms::none;
    if (fs::is_symlink(mode) && (writes || !for_writing) && fs::equivalent(link->path(), file, gone)) {
      return true;
    }
  }
  return false;
}

// Each "<id>" in a text.
std::vector<std::string> JobsNamedIn(const std::string& text) {
  std::vector<std::string> ids;
  for (size_t open = text.find("<j"); open != std::string::npos; open = text.find("<j", open + 1)) {
    ids.push_back(text.substr(open + 1, text.find('>', open) - open - 1));
  }
  return ids;
}

// Nothing here depends on speed. The test holds a reader's lock on some bundles, so that their workers draw the tiles
// and then wait, in the middle of their jobs, for as long as it likes.
class InterruptedCookingTest : public CachedMapTest {
 protected:
  // One tile in each bundle, so that there are files to lock.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CachedMapTest::SetUp());
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles", {"scales=96000", "update_extent=19000 19000 21000 21000"}));
    ASSERT_THAT(StoredCounts(), ElementsAre(0, 4));
  }

  // Returns once a worker waits at each of the bundles.
  void StartCookingAndHold(const std::vector<std::string>& bundles, const std::string& scales = "96000") {
    StartAndHold(bundles, {"ManageMapServerCacheTiles", "input_service=" + url_, "scales=" + scales,
                           "num_of_caching_service_instances=3"});
  }

  // Returns once a worker of `zandrel run <run>` waits at each of the bundles.
  void StartAndHold(const std::vector<std::string>& bundles, std::vector<std::string> run) {
    for (const std::string& bundle : bundles) {
      File& file = locks_.emplace_back();
      ASSERT_OK(file.Open(PathOf(bundle), File::Mode::kRead));
      ASSERT_OK(file.Lock(File::LockKind::kShared));
    }
    run.insert(run.begin(), {BuiltProgram("zandrel"), "run"});
    run.emplace_back("--json");
    client_.emplace(run);
    for (const std::string& bundle : bundles) {
      ASSERT_TRUE(Eventually([&] { return WriterOf(bundle).has_value(); })) << client_->Err() << server_.Log();
    }
  }

  void Release() { locks_.clear(); }

  std::optional<pid_t> ReaderOf(const std::string& bundle) const {
    for (const pid_t worker : server_.WorkerIds()) {
      if (HasOpen(worker, PathOf(bundle).Text(), /*for_writing=*/false)) return worker;
    }
    return std::nullopt;
  }

  std::optional<pid_t> WriterOf(const std::string& bundle) const {
    for (const pid_t worker : server_.WorkerIds()) {
      if (HasOpen(worker, PathOf(bundle).Text())) return worker;
    }
    return std::nullopt;
  }

  // The client runs with --json, which gives the job's URL among the outputs even when the run fails.
  ProcessResult WaitForClient() {
    const ProcessResult result = client_->Wait();
    const size_t jobs = result.out.find("/jobs/");
    job_id_ = jobs == std::string::npos ? "" : result.out.substr(jobs + 6, result.out.find('"', jobs) - jobs - 6);
    return result;
  }

  void ExpectCtrlCCancels(size_t workers) {
    client_->Signal(SIGINT);
    EXPECT_EQ(WaitForClient().exit_status, 130);
    const JobOutcome master = server_.WaitForJob(job_id_);
    EXPECT_EQ(master.status, JobStatus::kCancelled);

    Release();
    const std::vector<std::string> cancelled = JobsNamedIn(master.messages);
    EXPECT_THAT(cancelled, SizeIs(workers)) << master.messages;
    // Each worker waited at its bundle's write, past its last look for a cancel: it ends succeeded, with what it drew.
    for (const std::string& id : cancelled) EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kSucceeded);
    EXPECT_EQ(Report()["cacheExecutionStatus"].Text(), "NONE");
  }

  // The scales and the thread count are required, but those of the earlier run are used.
  ::testing::AssertionResult TakesUp(const std::string& mode) const {
    return IsSuccess(server_.RunInside(
        "ManageMapCacheTiles", {kService, "update_mode=" + mode, "jobid=" + job_id_, "levels=0", "thread_count=1"}));
  }

  // The same as a job of the server, which must succeed. Gives its ID.
  std::string TakeUpAsAJob(const std::string& mode) const {
    const std::string id = server_
                               .Post(server_.SystemService("CachingTools").RestUrl() + "/ManageMapCacheTiles/submitJob",
                                     {{"service_url", "City/Town:MapServer"},
                                      {"update_mode", mode},
                                      {"jobid", job_id_},
                                      {"levels", "0"},
                                      {"thread_count", "1"}})["jobId"]
                               .Text();
    const JobOutcome outcome = server_.WaitForJob(id);
    EXPECT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
    return id;
  }

  // "<status> <succeeded tasks>/<failed tasks>" for each level of the run.
  std::vector<std::string> LevelStates() const {
    const JsonObject report = Report({"report_mode=kelmJobStatus", "job_id=" + job_id_});
    std::vector<std::string> states;
    for (const JsonValue& level : report["lodInfos"].Elements()) {
      states.push_back(fmt::format("{} {}/{}", level["status"].Text(), level["succeededTaskCount"].Text(),
                                   level["failedTaskCount"].Text()));
    }
    return states;
  }

  std::optional<Process> client_;
  std::string job_id_;

  FileSystemPath PathOf(const std::string& bundle) const { return CacheUtils::GetLevelFolder(folder_, 1) / bundle; }

 private:
  std::list<File> locks_;
};

TEST_F(InterruptedCookingTest, CtrlCCancelsTheWorkersAndStartsNoOthers) {
  ASSERT_NO_FATAL_FAILURE(StartCookingAndHold({kNorthWest, kSouthWest, kNorthEast}));
  ExpectCtrlCCancels(3);
  EXPECT_THAT(LevelStates(), ElementsAre("CANCELED 0/3"));
  // A cancelled worker keeps what it has drawn. The fourth quarter was never begun.
  EXPECT_THAT(StoredCounts(), ElementsAre(0, 3 * 16 + 1));

  ASSERT_TRUE(TakesUp("COMPLETE_JOB"));
  EXPECT_THAT(LevelStates(), ElementsAre("DONE 4/0"));
  EXPECT_THAT(StoredCounts(), ElementsAre(0, 64));
}

TEST_F(InterruptedCookingTest, CtrlCCancelsTheLastWorker) {
  ASSERT_NO_FATAL_FAILURE(StartCookingAndHold({kNorthWest}));
  ASSERT_TRUE(Eventually([this] { return ReportedCounts() == Counts{0, 3 * 16 + 1}; }));
  ExpectCtrlCCancels(1);
  EXPECT_THAT(LevelStates(), ElementsAre("CANCELED 3/1"));
}

TEST_F(InterruptedCookingTest, AKilledWorkerFailsItsUnitAndFixingCompletesTheCache) {
  ASSERT_NO_FATAL_FAILURE(StartCookingAndHold({kNorthWest}, "192000;96000"));
  ASSERT_EQ(kill(WriterOf(kNorthWest).value(), SIGKILL), 0);

  // The unit ends five pixels, a little over 127, short of the centre.
  const ProcessResult result = WaitForClient();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, MatchesRegex("error: Failed to cache extent: 0.000000 20127.0[0-9]+ 19872.9[0-9]+ "
                                       "40000.000000 at scale 96000 The worker process ended unexpectedly.\n"));
  EXPECT_THAT(LevelStates(), ElementsAre("DONE 4/0", "PARTIALERROR 3/1"));
  ExpectCounts({16, 3 * 16 + 1});

  Release();
  EXPECT_EQ(server_.WaitForJob(job_id_).status, JobStatus::kFailed);
  const std::string fixing = TakeUpAsAJob("FIX_JOB");
  EXPECT_THAT(LevelStates(), ElementsAre("DONE 4/0", "DONE 4/0"));
  ExpectCounts({16, 64});
  // The record of the earlier job says what the status tables say: its run is done.
  const JobOutcome earlier = server_.WaitForJob(job_id_);
  EXPECT_EQ(earlier.status, JobStatus::kSucceeded);
  EXPECT_THAT(earlier.messages, HasSubstr(fmt::format("The job '{}' has finished this run.", fixing)));
}

// The workers die with the server, and the client, which can no longer follow its job, must not call the run done.
TEST_F(InterruptedCookingTest, AKilledServerFailsTheRunAndLosesNoStoredTile) {
  const Tiles before = StoredTiles();
  ASSERT_NO_FATAL_FAILURE(StartCookingAndHold({kNorthWest, kNorthEast}, "192000;96000"));
  server_.Stop(SIGKILL);

  const ProcessResult result = WaitForClient();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, HasSubstr("The server no longer answers, so the job cannot be followed."));
  Release();
  server_.Start();
  const Tiles after = StoredTiles();
  for (const auto& [place, bytes] : before) EXPECT_EQ(after.at(place), bytes);
}

// A whole cache of the same scheme, exported as a dataset, is imported into the service.
TEST_F(InterruptedCookingTest, AnImportWhoseWorkerOrServerIsKilledFailsAndLosesNoStoredTile) {
  const std::string source = server_.CreateMapService("City/Source");
  ASSERT_TRUE(IsSuccess(
      server_.Run("CreateMapServerCache", {"input_service=" + source, "scales_type=CUSTOM", "scales=192000;96000",
                                           "cache_tile_format=PNG32", "tile_origin=-1644617.729 1684617.729"})));
  ASSERT_TRUE(IsSuccess(server_.Run("ManageMapServerCacheTiles", {"input_service=" + source, "scales=96000"})));
  ASSERT_OK((TestFolder() / "source").CreateDirectory());
  ASSERT_TRUE(IsSuccess(
      server_.Run("ExportMapServerCache", {"input_service=" + source, "target_cache_path=source", "scales=96000"})));
  const Tiles before = StoredTiles();

  for (const bool server_dies : {false, true}) {
    SCOPED_TRACE(server_dies ? "server" : "worker");
    ASSERT_NO_FATAL_FAILURE(
        StartAndHold({kNorthWest}, {"ImportMapServerCache", "input_service=" + url_,
                                    "source_cache_dataset=source/Layers", "scales=96000", "overwrite=OVERWRITE"}));
    if (server_dies) {
      server_.Stop(SIGKILL);
    } else {
      ASSERT_EQ(kill(WriterOf(kNorthWest).value(), SIGKILL), 0);
    }
    const ProcessResult result = WaitForClient();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, HasSubstr(server_dies ? "The server no longer answers, so the job cannot be followed."
                                                  : "Failed to import cache. The worker process ended unexpectedly."));
    Release();
    if (server_dies) server_.Start();
    const Tiles after = StoredTiles();
    for (const auto& [place, bytes] : before) EXPECT_EQ(after.at(place), bytes);
  }
}

// The test keeps the converting worker from reading a bundle, and kills it, or the server, while it waits.
TEST_F(InterruptedCookingTest, AConversionWhoseWorkerOrServerIsKilledFailsAndLosesNoStoredTile) {
  const Tiles before = StoredTiles();
  for (const bool server_dies : {false, true}) {
    SCOPED_TRACE(server_dies ? "server" : "worker");
    File held;
    ASSERT_OK(held.Open(PathOf(kNorthWest), File::Mode::kUpdate));
    ASSERT_OK(held.Lock(File::LockKind::kExclusive));
    client_.emplace(std::vector<std::string>{BuiltProgram("zandrel"), "run", "ConvertMapServerCacheStorageFormat",
                                             "input_service=" + url_, "num_of_caching_service_instances=3", "--json"});
    ASSERT_TRUE(Eventually([&] { return ReaderOf(kNorthWest).has_value(); })) << client_->Err() << server_.Log();
    if (server_dies) {
      server_.Stop(SIGKILL);
    } else {
      ASSERT_EQ(kill(ReaderOf(kNorthWest).value(), SIGKILL), 0);
    }

    const ProcessResult result = WaitForClient();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err,
                HasSubstr(server_dies ? "The server no longer answers, so the job cannot be followed."
                                      : "The cache keeps its storage format, because 1 of its blocks could not be "
                                        "converted."));
    held.Close();
    if (server_dies) server_.Start();
    const Tiles after = StoredTiles();
    for (const auto& [place, bytes] : before) EXPECT_EQ(after.at(place), bytes);
  }
}

}  // namespace
}  // namespace zandrel
