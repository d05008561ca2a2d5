/*
 * Exercises the tables that record the progress of cache levels, jobs and tasks, in a database
 * inside the cache folder. The fixture writes a cache, creates the tables and enters job "j1";
 * tests then send updates and compare the reports, mostly flattened to text by Columns. Further
 * cases reopen the tables through a second object, write to them from several processes at once,
 * and read them with ogrinfo. A cache schema has to exist before the tables can be created.
 */
#include "platform/tiles/status/status_tables.h"

#include "platform/tiles/status/tile_report.h"
#include "platform/tiles/storage/cache_schema.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel::CacheUtils {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// Scales of levels 1 and 2 of SmallCache, where 4 and 100 tiles are expected.
constexpr double kMiddle = 18897.6;
constexpr double kFinest = 3779.52;

// The given members of each element, as "1,4;2,100;".
std::string Columns(const JsonArray& rows, std::initializer_list<const char*> names) {
  std::string text;
  for (const JsonValue& row : rows) {
    for (const char* name : names) text += row[name].Text() + ',';
    // Turns the comma after the last member into the end of the row. This needs at least one name,
    // or there would be no comma to replace.
    text.back() = ';';
  }
  return text;
}

// tables_ is constructed before SetUp writes the cache, so it is usable only after
// InitializeStatusTables. The job covers levels 1 and 2 and leaves out level 0.
class CacheStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(WriteCacheSchema(TestFolder(), SmallCache()));
    ASSERT_OK(tables_.InitializeStatusTables(true));
    ASSERT_OK(tables_.InsertJob("j1", "RECREATE_ALL_TILES", {{kMiddle, 4, 1}, {kFinest, 100, 2}}, area_));
  }

  // A scale of 0 means no limit on that side. Each call also overwrites in_progress_, so tests
  // check the flag right after it.
  std::string Levels(double min_scale = 0, double max_scale = 0) {
    JsonArray levels;
    EXPECT_OK(tables_.ReportSummaryStatus(min_scale, max_scale, levels, in_progress_));
    return Columns(levels, {"levelID", "expectedTileCount", "tileCount", "tilesSize"});
  }

  // Gives the status of the whole job after the update, which may differ from the status that was
  // sent for the level.
  std::string JobStatusAfter(const JobLevelUpdate& update) {
    JsonObject report;
    EXPECT_OK(tables_.UpdateJobStatus(update));
    EXPECT_OK(tables_.ReportJobStatus("j1", report));
    return report["jobStatus"].Text();
  }

  const Geometry area_ = Geometry::FromEnvelope(SmallCache().extent);
  StatusTables tables_{TestFolder()};
  bool in_progress_ = false;
};

// In a folder without a cache even creating the tables fails. Writes then still report success, so
// work can go on without status, while reads fail and no database appears.
TEST(MissingStatusTables, IgnoreWritesAndFailReads) {
  StatusTables tables(TestFolder());
  EXPECT_TRUE(FAILED(tables.InitializeStatusTables(false)));
  EXPECT_TRUE(FAILED(tables.InitializeStatusTables(true)));
  EXPECT_EQ(tables.UpdateTaskStatus({.job_id = "j1"}), S_OK);
  JsonObject report;
  EXPECT_EQ(tables.ReportJobsSummary(report), E_FAIL);
  EXPECT_FALSE((TestFolder() / "Status.gdb").Exists());
}

TEST_F(CacheStatus, LevelsAddUpResetAndFollowTheirScale) {
  ASSERT_OK(tables_.UpdateCacheStatus({kFinest, 60, "Succeeded", 600, true}));
  ASSERT_OK(tables_.UpdateCacheStatus({kFinest, -10, "Succeeded", -100, true}));
  ASSERT_OK(tables_.UpdateCacheStatus({kFinest, 0, "", CacheLevelUpdate::kNoSize, true}));
  ASSERT_OK(tables_.UpdateCacheStatus({kMiddle, 2, "", 70}));
  ASSERT_OK(tables_.UpdateCacheStatus({.scale = kMiddle, .tiles = 3, .size = 90, .size_is_total = true}));
  // Level 2 adds up to 60 - 10 = 50 tiles and 600 - 100 = 500 bytes, untouched by the update
  // without a size. Level 1 would reach 2 + 3 = 5 tiles but is held at the 4 expected, and its
  // size is replaced by the total of 90. The limit lies a hair below kMiddle and must still let
  // that level in.
  EXPECT_EQ(Levels(18897.599999, 0), "1,4,4,90;2,100,50,500;");
  EXPECT_TRUE(in_progress_);

  ASSERT_OK(ReplaceCacheScales(TestFolder(), {kFinest, kFinest / 2}));
  ASSERT_OK(tables_.UpdateCacheScales());
  // The counts stay with their scale, which is now level 0. Half that scale has tiles of 50
  // metres, so 20 * 20 = 400 are expected.
  EXPECT_EQ(Levels(), "0,100,50,500;1,400,0,0;");
  ASSERT_OK(tables_.UpdateCacheStatus(CacheLevelUpdate::Reset(kFinest)));
  EXPECT_EQ(Levels(0, kFinest), "0,100,0,0;");
  EXPECT_FALSE(in_progress_);

  ASSERT_OK(tables_.DeleteCacheStatus());
  // Passing false only opens existing tables and never creates them, which shows that they were
  // deleted.
  EXPECT_EQ(tables_.InitializeStatusTables(false), E_FILENOTFOUND);
}

TEST_F(CacheStatus, AJobIsJudgedByAllItsLevels) {
  EXPECT_EQ(JobStatusAfter({"j1", kMiddle, 4, "DONE", 4, 0, 1}), "PROCESSING");
  EXPECT_EQ(JobStatusAfter({"j1", kFinest, 0, "PROCESSING"}), "PROCESSING");
  ASSERT_OK(tables_.InsertTaskStatus({.scale = kFinest, .status = "Submitted", .job_id = "j1", .task_id = "b"}));
  // Both levels have now reported an outcome, yet task "b" is still Submitted and the job remains
  // PROCESSING.
  EXPECT_EQ(JobStatusAfter({"j1", kFinest, 0, "PARTIALERROR", 50, 1, 0}), "PROCESSING");
  ASSERT_OK(tables_.UpdateTaskStatus({.scale = kFinest, .status = "Succeeded", .job_id = "j1", .task_id = "b"}));
  // The level itself says DONE, but the error counted earlier still marks the job.
  EXPECT_EQ(JobStatusAfter({"j1", kFinest, 50, "DONE", 100, 0, 1}), "PARTIALERROR");
  EXPECT_EQ(JobStatusAfter({.job_id = "j1", .scale = kMiddle, .status = "CANCELED", .is_final = true}), "CANCELED");

  // A later run takes it over, has nothing to do at the first level and mends the second.
  EXPECT_EQ(JobStatusAfter({.job_id = "j1", .scale = kMiddle, .is_final = true}), "PARTIALERROR");
  // The -1 takes back the one error, and only then is the job DONE.
  EXPECT_EQ(JobStatusAfter({"j1", kFinest, 50, "DONE", 100, -1, 1}), "DONE");
  JsonObject summary;
  ASSERT_OK(tables_.ReportJobsSummary(summary));
  // The 104 tiles are 4 of the first level and 100 of the second. A job that no other has taken
  // over carries its own ID as cancelJobID.
  EXPECT_EQ(Columns(summary["jobs"].Elements(), {"jobId", "cancelJobID", "jobStatus", "tileCount"}), "j1,j1,DONE,104;");
}

TEST_F(CacheStatus, ALaterRunReadsBackWhatAnEarlierOneWrote) {
  ASSERT_OK(tables_.InsertJobDetails("j1", {"it's a job", 3, "18897.6;3779.52", "RECREATE_ALL_TILES"}, area_));
  ASSERT_OK(tables_.InsertTaskStatus({kFinest, 16, area_, "Submitted", "None", "j1", "a"}));
  // A second object plays the later run. It opens with false, so it depends on what the first one
  // has stored.
  StatusTables later(TestFolder());
  ASSERT_OK(later.InitializeStatusTables(false));
  EXPECT_EQ(later.UpdateCancelJobID("unknown", "j2"), E_JOBNOTFOUND);
  ASSERT_OK(later.UpdateCancelJobID("j1", "j2"));

  JobStatusDefinition definition;
  Geometry area;
  std::string status;
  // After the update above, the definition of "j1" is found under the cancel ID "j2".
  ASSERT_OK(later.GetJobDefinition("j2", definition));
  EXPECT_THAT(definition, ::testing::FieldsAre("it's a job", 3, "18897.6;3779.52", "RECREATE_ALL_TILES"));
  ASSERT_OK(later.GetJobGeometry("j1", area));
  EXPECT_EQ(area, area_);
  ASSERT_OK(later.GetTaskStatus("j1", "a", kFinest, status));
  EXPECT_EQ(status, "Submitted");
  // A task is known by its scale as well as its ID. An unknown one is not a failure but has the
  // status "Missing".
  ASSERT_OK(later.GetTaskStatus("j1", "a", kMiddle, status));
  EXPECT_EQ(status, "Missing");
}

TEST_F(CacheStatus, ErrorsComeByLevelAndPage) {
  for (const char* task : {"a", "b", "c"})
    ASSERT_OK(tables_.UpdateTaskStatus({kFinest, 0, {}, "Failed", "can''t", "j1", task}));
  ASSERT_OK(tables_.UpdateTaskStatus({kMiddle, 0, {}, "Failed", "other", "j1", "a"}));
  JsonObject report;
  // Level 2, skipping one error and returning one. errorCount still gives all 3 of that level, and
  // the doubled quote comes back as a single one.
  ASSERT_OK(tables_.ReportErrors("j1", 2, 1, 1, report));
  EXPECT_EQ(report["errorCount"].AsInt(), 3);
  EXPECT_EQ(Columns(report["errors"].Elements(), {"levelID", "taskId", "error"}), "2,b,can't;");
  // Level -1 takes in all levels and a page size of 0 sets no limit, which gives 3 + 1 errors.
  ASSERT_OK(tables_.ReportErrors("j1", -1, 0, 0, report));
  EXPECT_EQ(report["errors"].Elements().Size(), 4);
  EXPECT_EQ(tables_.ReportErrors("unknown", 0, 0, 0, report), E_JOBNOTFOUND);
}

TEST_F(CacheStatus, ManyProcessesCreateWriteAndReadAtOnceAndLoseNothing) {
  // Removes the fixture's tables so that the workers compete to create them as well.
  ASSERT_OK(tables_.DeleteCacheStatus());
  const FileSystemPath folder = TestFolder();
  const auto work = [&](int worker) {
    // Each process opens its own tables after the fork instead of sharing a connection with its
    // parent.
    StatusTables own(folder);
    RETURN_IF_FAILED(own.InitializeStatusTables(true));
    for (int n = 0; n < 10; ++n) {
      JsonObject report;
      RETURN_IF_FAILED(own.InsertTaskStatus({.scale = kFinest,
                                             .status = TaskStatus::kFailed,
                                             .job_id = "j",
                                             .task_id = fmt::format("{}-{}", worker, n)}));
      RETURN_IF_FAILED(own.UpdateCacheStatus({kFinest, 1, "", 2}));
      RETURN_IF_FAILED(own.ReportJobsSummary(report));
    }
    return S_OK;
  };
  std::vector<pid_t> workers;
  // All workers are started before the first is waited for, otherwise they would run one after
  // another and never meet.
  for (int worker = 0; worker < 8; ++worker) workers.push_back(InChildProcess([&] { return SUCCEEDED(work(worker)); }));
  for (const pid_t worker : workers) EXPECT_EQ(ExitStatusOf(worker), 0);

  JsonObject report;
  ASSERT_OK(tables_.InitializeStatusTables(false));
  // The workers wrote tasks for a job that was never entered, and ReportErrors refuses an unknown
  // job, so it is added before asking.
  ASSERT_OK(tables_.InsertJob("j", "RECREATE_ALL_TILES", {}, area_));
  ASSERT_OK(tables_.ReportErrors("j", -1, 0, 1, report));
  EXPECT_EQ(report["errorCount"].AsInt(), 80);
  // 8 workers with 10 updates each make 80 tiles, and at 2 bytes a time 160 bytes. A lost update
  // would lower these sums.
  EXPECT_EQ(Levels(kFinest), "2,100,80,160;");
}

TEST_F(CacheStatus, ReportsOpenInOtherPrograms) {
  const AuxTable times{"BundleTime", "bundleTime", AuxTable::Kind::kDate};
  ASSERT_OK(tables_.CreateAuxTable(times, area_.GetSpatialReference()));
  // Milliseconds since 1970, which is 9 September 2001 in UTC. The check below stops before the
  // last digit of the day, so a local time on the 8th passes too.
  ASSERT_OK(tables_.InsertAuxFeature(times, 2, "/c/L02/R0000C0000.bundle", area_, 1'000'000'000'000));
  TileReport tiles;
  ASSERT_OK(tiles.CreateOutputFeatureClass(TestFolder(), "L02_validation", area_.GetSpatialReference()));
  ASSERT_OK(tiles.InsertFeature(area_, 2, 3, 4, false));
  // The report has to be committed before another program can be expected to see the feature.
  ASSERT_OK(tiles.Commit());

  const ProcessResult status = RunProgram({"ogrinfo", "-ro", "-al", StatusTables::DatabaseFile(TestFolder()).Text()});
  EXPECT_EQ(status.err, "");
  EXPECT_THAT(status.out, AllOf(HasSubstr("bundleTime (DateTime) = 2001/09/0"), HasSubstr("Pseudo-Mercator"),
                                HasSubstr("MULTIPOLYGON (((0 0,0 1000,1000 1000,1000 0,0 0)))")));
  EXPECT_THAT(RunProgram({"ogrinfo", "-ro", "-al", "L02_validation.gpkg"}).out, HasSubstr("status (String) = Missing"));
}

}  // namespace
}  // namespace zandrel::CacheUtils
