/*
 * Exercises the helpers behind a cache job: matching a scale, holding a lock file, projecting
 * areas and keeping the status tables current. The status tests share a fixture that creates
 * tables with one job on one level and swaps in a fake clock, so long waits pass at once and can
 * be measured. In the upload test the cloud cache has to be entered first, because its working
 * location is where the tables are created.
 */
#include "module/hosting/cache_job_support.h"

#include "module/hosting/status_updates.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/tiles/storage/cache_layout.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

using namespace std::chrono_literals;

// The first value rounds to the next double above 1000 and still matches index 1; 1000.1 is off by
// one part in ten thousand and gives -1.
TEST(FindScaleIndex, AllowsOnlyForRounding) {
  EXPECT_EQ(FindScaleIndex({500, 1000.0000000000001}, 1000), 1);
  EXPECT_EQ(FindScaleIndex({500, 1000.1}, 1000), -1);
}

TEST(LockFile, HasOneHolderAndOutlivesNone) {
  const FileSystemPath path = WriteTestFile("stale.lock", "");
  LockFile second;
  {
    LockFile first;
    // A lock file left on disk does not stop a new holder; only a lock that is still held does.
    ASSERT_OK(AcquireLockFile(first, path));
    EXPECT_EQ(AcquireLockFile(second, path), E_FAIL);
    EXPECT_TRUE(path.Exists());
  }
  EXPECT_FALSE(path.Exists());
  EXPECT_OK(AcquireLockFile(second, path));
}

TEST(ProjectGeometryToSpatialReference, TakesAreasOnlyAndRefusesAnEmptyResult) {
  const ComPtr<IGPMessages> messages = NewGPMessages();
  const SpatialReference degrees = SpatialReference::Wgs84();
  const SpatialReference target = SpatialReference::WebMercator();
  Geometry projected;

  ASSERT_OK(ProjectGeometryToSpatialReference(Geometry::FromRing({{0, 0}, {0, 1}, {1, 0}}, degrees), target, projected,
                                              messages.Get()));
  // One degree of longitude in Web Mercator is 6378137 * pi / 180 = 111319.49 m.
  EXPECT_NEAR(projected.Extent().xmax, 111319.49, 0.01);
  EXPECT_EQ(ProjectGeometryToSpatialReference(Geometry::FromPoint({0, 0}, degrees), target, projected, messages.Get()),
            E_FAIL);
  // The refused point adds no message, whereas the empty envelope below does.
  EXPECT_EQ(messages->Count(), 0);

  Envelope envelope;
  EXPECT_EQ(ProjectGeometryToSpatialReference(Envelope{.spatial_reference = degrees}, target, envelope, messages.Get()),
            E_FAIL);
  EXPECT_EQ(messages->All().at(0).code, 1431);
}

class StatusUpdates : public ::testing::Test {
 protected:
  void OpenTables(const FileSystemPath& folder) {
    TileCacheInfo scheme{.spatial_reference = SpatialReference::WebMercator(), .origin = {0, 1000}};
    scheme.SetScales({1000});
    ASSERT_OK(folder.CreateDirectories());
    tables_ = CacheUtils::StatusTables(folder);
    ASSERT_OK(tables_.InitializeStatusTables(scheme, {0, 0, 1000, 1000, scheme.spatial_reference}));
    ASSERT_OK(tables_.InsertJob("run", "RECREATE_ALL_TILES", {{1000, 10, 1}}, {}));
  }

  FakeClock clock_;
  CapturedLog log_;
  CacheUtils::StatusTables tables_;
  ComPtr<IGPMessages> messages_ = NewGPMessages();
};

TEST_F(StatusUpdates, AMasterThatGivesUpMarksItsLevelsFailed) {
  OpenTables(TestFolder());
  // Without tools or job ids there is nothing to cancel, so only the tables are written, and that
  // works without a wait.
  ASSERT_OK(MarkJobFailedAndCancelJobs(&tables_, {1000}, "run", nullptr, {}, *messages_));
  JsonObject report;
  ASSERT_OK(tables_.ReportJobStatus("run", report));
  EXPECT_THAT(report.ToString(), ::testing::HasSubstr("FAILED"));
  EXPECT_EQ(clock_.Elapsed(), 0s);
}

TEST_F(StatusUpdates, TablesThatCannotBeWrittenAreRetriedFifteenTimes) {
  OpenTables(TestFolder());
  // Spoilt in place, under the open connection.
  std::vector<FileSystemPath> files;
  ASSERT_OK((TestFolder() / CacheUtils::kStatusFolder).List(files));
  for (const FileSystemPath& path : files) {
    File file;
    ASSERT_OK(file.Open(path, File::Mode::kUpdate));
    ASSERT_OK(file.Write(std::string(path.FileSize(), 'x')));
  }

  EXPECT_EQ(MarkJobFailedAndCancelJobs(&tables_, {1000}, "run", nullptr, {}, *messages_), E_FAIL);
  // Fifteen waits of 500 ms make up the 7500 ms. They are numbered from 0, so record 14 is the
  // last of them, and one further record follows.
  EXPECT_EQ(clock_.Elapsed(), 7500ms);
  ASSERT_EQ(log_.Records().size(), 16U);
  EXPECT_EQ(log_.Records()[14].text, "Sleeping in UpdateCacheStatus 14");
  EXPECT_EQ(messages_->All().at(0).code, 1443);
}

TEST_F(StatusUpdates, StagedTablesGoToTheStoreEveryFifteenMinutes) {
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CacheUtils::GetCloudStore({{{"info", JsonObject{{"connectionString", TestFolder().Text()}}}}}, store));
  CacheUtils::CloudStorageHelper cloud;
  cloud.PutCloudStore(store);
  cloud.SetDefaultLocation(TestFolder() / "staged");
  ASSERT_OK(cloud.EnterCache("Roads", "Layers"));
  OpenTables(cloud.GetWorkingLocation());

  StatusUploadSchedule schedule;
  // Added up, the waits reach 899, 901, 1791 and 1801 s. The first upload falls at 901 s, past the
  // 900 s interval. At 1791 s only 890 s have gone by since then; at 1801 s it is exactly 900 s,
  // which is enough.
  const struct {
    Duration wait;
    int uploads;
  } steps[] = {{899s, 0}, {2s, 1}, {890s, 1}, {10s, 2}};
  for (const auto& step : steps) {
    Sleep(step.wait);
    UploadStatusGeodatabaseIfDue(tables_, cloud, schedule, ServerLogger("test"));
    EXPECT_EQ(schedule.uploads, step.uploads);
    EXPECT_EQ(cloud.CloudDirectoryExists("Status.gdb"), step.uploads > 0);
    // The same tables object is used for the next step, so it must be open after an upload too.
    EXPECT_TRUE(tables_.IsOpen());
  }
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
