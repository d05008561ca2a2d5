#include <csignal>
#include <list>

#include "e2e/cached_map.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/status/internal/status_database.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel {
namespace {

using ::testing::SizeIs;

// The test holds a writer's lock on every bundle, so that the workers of a status rebuild wait to read them for as long
// as it likes.
class InterruptedStatusTest : public CachedMapTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CachedMapTest::SetUp());
    ASSERT_TRUE(Runs("ManageMapServerCacheTiles"));
    ASSERT_EQ(StoredCounts(), (Counts{16, 64}));
  }

  void HoldAllBundles() {
    std::vector<FileSystemPath> bundles;
    for (const int level : {0, 1}) {
      std::vector<FileSystemPath> listed;
      ASSERT_OK(CacheUtils::GetLevelFolder(folder_, level).List(listed, "*.bundle"));
      bundles.insert(bundles.end(), listed.begin(), listed.end());
    }
    ASSERT_THAT(bundles, SizeIs(8));
    for (const FileSystemPath& bundle : bundles) {
      File& file = locks_.emplace_back();
      ASSERT_OK(file.Open(bundle, File::Mode::kRead));
      ASSERT_OK(file.Lock(File::LockKind::kExclusive));
    }
  }

  // Those of the status workers that the server has been given, however they ended.
  std::vector<std::string> WorkerJobs() const {
    StatusDatabase state;
    JsonArray rows;
    EXPECT_OK(state.Open(server_.Root() / "state.sqlite", /*create=*/false));
    EXPECT_OK(state.Query("SELECT key FROM records WHERE json LIKE '%Manage Map Cache Status Worker%'", {}, rows));
    std::vector<std::string> ids;
    for (const JsonValue& row : rows) ids.push_back(row["key"].Text());
    return ids;
  }

  std::vector<JobStatus> StatusesOf(const std::vector<std::string>& jobs) const {
    const GPServer tools = server_.SystemService("CachingTools");
    std::vector<JobStatus> statuses;
    for (const std::string& id : jobs) EXPECT_OK(tools.GetJobStatus(id, statuses.emplace_back()));
    return statuses;
  }

  std::list<File> locks_;
};

TEST_F(InterruptedStatusTest, CtrlCCancelsTheWorkersOfARebuildAndLeavesNoStatus) {
  ASSERT_TRUE(CacheUtils::StatusTables::DatabaseFile(folder_).Exists());
  ASSERT_NO_FATAL_FAILURE(HoldAllBundles());
  Process client({BuiltProgram("zandrel"), "run", "ManageMapServerCacheStatus", "input_service=" + url_,
                  "manage_mode=REBUILD_CACHE_STATUS", "num_of_caching_service_instances=3"});
  std::vector<std::string> workers;
  ASSERT_TRUE(Eventually([&] {
    workers = WorkerJobs();
    return workers.size() == 3 && StatusesOf(workers) == std::vector(3, JobStatus::kExecuting);
  })) << server_.Log();

  client.Signal(SIGINT);
  const ProcessResult result = client.Wait();
  EXPECT_EQ(result.exit_status, 130);
  const size_t start = result.err.rfind("/jobs/");
  ASSERT_NE(start, std::string::npos) << result.err;
  const JobOutcome master =
      server_.WaitForJob(Trim(result.err.substr(start + 6, result.err.find('\n', start) - start - 6)));
  EXPECT_EQ(master.status, JobStatus::kCancelled) << master.messages;

  locks_.clear();
  // Each worker waited at a bundle, past its last look for a cancel: it ends succeeded.
  for (const std::string& id : workers) EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kSucceeded) << id;
  // No unit began after the cancel, and the half-made status is gone, so that nobody takes its counts for the cache's.
  EXPECT_THAT(WorkerJobs(), SizeIs(3));
  EXPECT_FALSE(CacheUtils::StatusTables::DatabaseFile(folder_).Exists());
  EXPECT_EQ(StoredCounts(), (Counts{16, 64}));

  ASSERT_TRUE(Runs("ManageMapServerCacheStatus", {"manage_mode=REBUILD_CACHE_STATUS"}));
  ExpectCounts({16, 64});
}

}  // namespace
}  // namespace zandrel
