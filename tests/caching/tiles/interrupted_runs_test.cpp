#include <algorithm>
#include <csignal>

#include "caching/tiles/tile_run.h"
#include "platform/tiles/status/internal/status_database.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The server has one worker process, which is frozen when a run begins: its jobs go on only when the test says so.
class InterruptedRunTest : public ManageTilesTest {
 protected:
  void SetUp() override { StartServer(ServerSettings()); }
  virtual JsonObject ServerSettings() const { return {{"instances", 1}}; }
  void TearDown() override { Thaw(); }

  void FreezeWorker() {
    ExpectRuns("RECREATE_ALL_TILES", "1000000", {{"thread_count", 0}});
    workers_ = server_->WorkerIds();
    Signal(SIGSTOP);
    clock_.waits.clear();
  }
  void Thaw() { Signal(SIGCONT); }
  void Signal(int signal) const {
    for (const pid_t worker : workers_) kill(worker, signal);
  }

  void CancelAtFirstWait(const std::function<void()>& while_jobs_stop = [] {}) {
    clock_.on_wait = [this, while_jobs_stop](Duration wait) {
      cancel_->Cancel();
      if (wait != 10s) return false;
      while_jobs_stop();
      Thaw();
      EXPECT_TRUE(Eventually([this] { return !WorkerIsBusy(); }));
      return true;
    };
  }

  std::vector<pid_t> workers_;
};

TEST_F(InterruptedRunTest, AKilledWorkerFailsItsUnitAndFixingCompletesTheCache) {
  ServeMap();
  FreezeWorker();
  clock_.on_wait = [this](Duration) {
    if (!WorkerIsBusy()) return false;
    Signal(SIGKILL);
    workers_.clear();
    return true;
  };
  const Outcome outcome = Run("RECREATE_ALL_TILES", "500000");
  EXPECT_THAT(outcome.Text(), HasSubstr("Failed to cache extent: 625.000000 15625.000000 24375.000000 39375.000000"));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("PARTIALERROR 3/1"));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 12, 0));

  ExpectRuns("RESUME_JOB", "0", {{"jobid", outcome.job_id}});
  EXPECT_THAT(TileCounts(), ElementsAre(4, 12, 0));
  ExpectRuns("FIX_JOB", "0", {{"jobid", outcome.job_id}});
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("DONE 4/0"));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 0));
}

TEST_F(InterruptedRunTest, ACancelStopsTheWorkersAndCompletingFinishesTheRun) {
  ServeMap();
  FreezeWorker();
  CancelAtFirstWait();
  const Outcome outcome = Run("RECREATE_ALL_TILES", "500000;250000");
  EXPECT_EQ(outcome.hr, E_ABORT);
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre(HasSubstr("CANCELED"), "CANCELED 0/0"));
  EXPECT_LE(TileCounts()[1], 4);

  ExpectRuns("COMPLETE_JOB", "0", {{"jobid", outcome.job_id}});
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("DONE 4/0", "DONE 16/0"));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 49));
}

TEST_F(InterruptedRunTest, AnImageServiceGoesLevelByLevelAndCanBeResumed) {
  ServeImage();
  FreezeWorker();
  // As if a job had got one tile done, which must be counted although its task stays open.
  CancelAtFirstWait([this] {
    std::vector<Tile> tiles;
    EXPECT_OK(TileStore(CacheUtils::GetLevelFolder(folder_, 0), cache_).Read({0, 0, 0, 0}, tiles));
    EXPECT_OK(TileStore(CacheUtils::GetLevelFolder(folder_, 2), cache_).Write(tiles));
  });
  const Outcome outcome = Run("RECREATE_ALL_TILES", "500000;250000");
  EXPECT_EQ(outcome.hr, E_ABORT);
  EXPECT_FALSE(outcome.Has(Message::kWorkerJobCancelled));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("CANCELED 0/0", HasSubstr("CANCELED")));

  const Outcome resumed = Run("RESUME_JOB", "0", {{"jobid", outcome.job_id}});
  EXPECT_EQ(std::ranges::count_if(resumed.messages, [](auto& line) { return line.text.starts_with("Finished::"); }), 2);
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 49));
}

// Having left no results, the job failed, and fixing the run takes its unit up again.
TEST_F(InterruptedRunTest, AnImageJobThatSomebodyElseCancelsFailsAndIsFixedLater) {
  ServeImage();
  FreezeWorker();
  clock_.on_wait = [this](Duration) {
    StatusDatabase status;
    JsonObject task;
    EXPECT_OK(status.Open(folder_ / "Status.gdb/status.gpkg", /*create=*/false));
    EXPECT_OK(status.QueryRow("SELECT * FROM TaskStatus WHERE status = 'Submitted' ORDER BY fid DESC", {}, task));
    EXPECT_EQ(task["expectedTileCount"].AsInt(), 4);
    EXPECT_OK(server_->SystemService("CachingTools").CancelJob(task["workerJobId"].Text()));
    Thaw();
    return true;
  };
  const Outcome outcome = Run("RECREATE_ALL_TILES", "500000");
  EXPECT_FALSE(outcome.Has(Message::kWorkerJobCancelled));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("PARTIALERROR 3/1"));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 12, 0));

  ExpectRuns("FIX_JOB", "0", {{"jobid", outcome.job_id}});
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("DONE 4/0"));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 0));
}

TEST_F(InterruptedRunTest, ARunAwayJobIsCancelledInTheFinalWait) {
  ServeMap();
  ServiceConfiguration controllers;
  ASSERT_OK(server_->Admin().GetConfiguration("System/CachingControllers", "GPServer", controllers));
  controllers.SetProperty("maxTimeForWorkerJob", "-30");
  ASSERT_OK(server_->Admin().UpdateConfiguration(controllers));
  FreezeWorker();

  clock_.on_wait = [this](Duration) {
    clock_.skipped += 16min;
    return false;
  };
  const Outcome outcome = Run("RECREATE_ALL_TILES", "1000000");
  EXPECT_THAT(clock_.waits, ElementsAre(3s, 3s, 3s));
  EXPECT_THAT(outcome.Text(), HasSubstr("'maxTimeForWorkerJob' = <30.000000> minutes. Added error for extent 1250."));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("PARTIALERROR 0/1"));
}

TEST_F(InterruptedRunTest, AStoppedCachingServiceFailsTheRun) {
  ServeMap();
  FreezeWorker();
  clock_.on_wait = [this](Duration) {
    EXPECT_OK(server_->Admin().StopConfiguration("System/CachingTools", "GPServer"));
    Thaw();
    return true;
  };
  const Outcome outcome = Run("RECREATE_ALL_TILES", "500000;250000");
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_TRUE(outcome.Has(Message::kCannotSubmitJob));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre(HasSubstr("FAILED"), "FAILED 0/0"));
}

TEST_F(InterruptedRunTest, CancellingTheServersJobReachesItsWorkers) {
  ServeMap();
  FreezeWorker();
  const GPServer controllers = server_->SystemService("CachingControllers");
  std::string job_id;
  ASSERT_OK(controllers.SubmitJob("ManageMapCacheTiles", {"City/Roads:MapServer", "250000", 2}, job_id));
  ASSERT_TRUE(Eventually([this] { return WorkerIsBusy(); }));
  ASSERT_OK(controllers.CancelJob(job_id));

  EXPECT_EQ(server_->WaitForJob(job_id).status, JobStatus::kCancelled);
  EXPECT_THAT(LevelStates(job_id), ElementsAre("CANCELED 0/2"));
}

// A containerised service counts as starved whenever it is asked.
class StarvedRunTest : public InterruptedRunTest {
 protected:
  JsonObject ServerSettings() const override { return {{"containerised", true}, {"instances", 1}}; }
};

TEST_F(StarvedRunTest, FeedsTheServiceUntilFiveTimesTheConcurrencyAreListed) {
  ServeMap();
  FreezeWorker();
  // Each of the first three cycles checks: the list grows from one job to three and five, and then stays.
  clock_.on_wait = [this](Duration) {
    clock_.skipped += 301s;
    if (clock_.waits.size() < 4) return false;
    Thaw();
    return true;
  };
  ExpectRuns("RECREATE_ALL_TILES", "250000", {{"thread_count", 1}});
  const std::string log = log_.Text();
  const std::string fed = "Starvation Detected. Submitting 2 more jobs.";
  int feedings = 0;
  for (size_t at = log.find(fed); at != std::string::npos; at = log.find(fed, at + 1)) ++feedings;
  EXPECT_EQ(feedings, 2);
  EXPECT_THAT(log, HasSubstr("Starvation detected but already submitted 5 jobs. Skipping submitting more jobs."));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 0, 49));
}

TEST_F(ManageTilesTest, AContainerisedRunFeedsItsServiceAndSkipsTheCleanUpWithoutUnits) {
  StartServer({{"containerised", true}, {"instances", 1}});
  ServeImage();
  clock_.on_wait = [this](Duration) {
    clock_.skipped += 301s;
    return true;
  };
  ExpectRuns("RECREATE_ALL_TILES", "250000", {{"thread_count", 1}});
  EXPECT_THAT(log_.Text(), HasSubstr("Starvation Detected. Submitting 2 more jobs."));
  EXPECT_THAT(clock_.waits, Contains(30s));
  EXPECT_THAT(TileCounts(), ElementsAre(0, 0, 49));

  clock_.waits.clear();
  ExpectRuns("COMPLETE_JOB", "0", {{"jobid", "run1"}});
  EXPECT_THAT(clock_.waits, ElementsAre());
}

}  // namespace
}  // namespace zandrel
