#include <cstdlib>

#include "caching/validation/worker/validate_tiles_worker.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geoprocessing/tool_run.h"
#include "stored_cache.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/small_cache.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The finest level of the small cache has tiles in rows 0 to 1 and columns 0 to 5: eight in its first bundle, and four
// in the next.
class StatusWorkerTest : public ::testing::Test {
 protected:
  using Values = std::vector<std::pair<std::string, GPData>>;

  StatusWorkerTest() { setenv("TMPDIR", TestFolder().Text().c_str(), 1); }
  ~StatusWorkerTest() override { setenv("TMPDIR", temp_folder_.Text().c_str(), 1); }

  void MakeCache(StorageFormat format, const std::vector<LODInfo>& more_levels = {}) {
    CacheInfo cache = SmallCache(format);
    cache.tiling.lods.insert(cache.tiling.lods.begin(), more_levels.begin(), more_levels.end());
    ASSERT_OK(folder_.DeleteTree());
    ASSERT_OK(WriteCacheSchema(folder_, cache));
    StoreTiles(folder_, cache, 2, {0, 0, 1, 5});
  }

  // "<tiles> <bytes>", or "failed".
  std::string Run(const std::string& mode, const Values& more = {}) {
    ToolRun run(MakeComObject<GPServerCachingValidateMapCacheTilesWorker>(nullptr));
    EXPECT_OK(run.SetInOrder({folder_.Text(), reports_.Text(), 3779.0, mode}));
    for (const auto& [name, value] : more) EXPECT_OK(run.Set(name, value));
    const HRESULT hr = run.Execute();
    errors_.clear();
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) errors_.push_back(message.text);
    }
    if (FAILED(hr)) return "failed";
    EXPECT_EQ(ToText(run.Outputs()[2]), folder_.Text());
    return ToText(run.Outputs()[0]) + ' ' + ToText(run.Outputs()[1]);
  }

  static std::vector<FileSystemPath> LocalFolders() {
    std::vector<FileSystemPath> folders;
    EXPECT_OK(TestFolder().List(folders, "LMapCache*"));
    return folders;
  }

  static GPData Triangle(Point a, Point b, Point c) {
    return FeatureSet::Of(Geometry::FromRing({a, b, c}, SpatialReference::WebMercator()));
  }

  const FileSystemPath temp_folder_ = SystemTempFolder();
  const FileSystemPath folder_ = TestFolder() / "cache";
  const FileSystemPath reports_ = TestFolder() / "reports";
  const FileSystemPath first_bundle_ = folder_ / "_alllayers/L02/R0000C0000.bundle";
  FakeClock clock_;
  CapturedLog log_;
  std::vector<std::string> errors_;  // Of the last run.
};

TEST_F(StatusWorkerTest, CountsWholeBundlesButOnlyTheFilesUnderTheExtent) {
  const struct {
    Values limit;
    const char *compact, *exploded;
  } cases[] = {
      {{}, "12 120", "12 120"},
      {{{"constraining_extent", "0 900 100 1000"}}, "8 80", "1 10"},
      {{{"constraining_extent", "-500 600 400 1500"}}, "8 80", "8 80"},  // Ends on the edge of the next bundle.
      {{{"constraining_extent", "0 0 1000 500"}}, "0 0", "0 0"},
      // Its extent reaches the first bundle, but the shape itself only touches that one's corner.
      {{{"area_of_interest", Triangle({0, 200}, {800, 1000}, {800, 200})}}, "4 40", "12 120"},
  };
  for (const StorageFormat format : {StorageFormat::kCompact, StorageFormat::kCompactV2, StorageFormat::kExploded}) {
    MakeCache(format);
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, case {}", StorageFormatToString(format), &c - cases));
      EXPECT_EQ(Run("rebuild_cache_status", c.limit), format == StorageFormat::kExploded ? c.exploded : c.compact);
    }
  }
  EXPECT_THAT(LocalFolders(), IsEmpty());
  EXPECT_THAT(log_.Text(), HasSubstr("report worker is processing more than one worker. worker count - 2."));
}

// A unit that fails says why in the log alone: its job's one error is the platform's line of a failed run.
TEST_F(StatusWorkerTest, NeedsItsLevelAndBundlesToReportOnAndTellsWhyOnlyInTheLog) {
  MakeCache(StorageFormat::kExploded);
  EXPECT_EQ(Run("DELETE_CACHE_STATUS"), "0 0");
  const struct {
    std::string mode;
    double level;
    std::string why;
  } failures[] = {
      {"REPORT_BUNDLE_STATUS", 3779.0, MessageText(Message::kBundleReportNeedsCompactCache)},
      {"REBUILD_CACHE_STATUS", 3780.0, "The cache has no level with the scale 3780."},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(Run(c.mode, {{"level", c.level}}), "failed");
    ASSERT_THAT(errors_, SizeIs(1));
    EXPECT_THAT(errors_[0], Not(HasSubstr(c.why)));
    EXPECT_THAT(log_.Text(), HasSubstr(c.why));
  }
  // Without its extent file a cache has nothing to examine, even at a scale that it does not have: the unit is done,
  // with no outputs.
  ASSERT_OK((folder_ / "conf.cdi").Delete());
  EXPECT_EQ(Run("REBUILD_CACHE_STATUS", {{"level", 3780.0}}), " ");
  EXPECT_THAT(errors_, IsEmpty());
  ASSERT_OK((folder_ / "conf.xml").Delete());
  EXPECT_EQ(Run("REBUILD_CACHE_STATUS"), "failed");
}

// Of the levels whose scales share their integer part, the nearest is taken, wherever it stands in the scheme.
TEST_F(StatusWorkerTest, TakesTheNearestOfTheLevelsThatShareTheScalesIntegerPart) {
  MakeCache(StorageFormat::kCompactV2, {{5, 3779.9, 0.999}});
  EXPECT_EQ(Run("REBUILD_CACHE_STATUS"), "12 120");
  EXPECT_EQ(Run("REBUILD_CACHE_STATUS", {{"level", 3779.52}}), "12 120");
  EXPECT_EQ(Run("REBUILD_CACHE_STATUS", {{"level", 3779.8}}), "0 0");
}

TEST_F(StatusWorkerTest, ReadsABundleInPlaceWhenItCannotBeCopied) {
  MakeCache(StorageFormat::kCompact);
  // As a writer that was killed leaves it: the index is still found, but not under the name that is copied.
  ASSERT_OK(first_bundle_.WithExtension(".bundlx").MoveTo(first_bundle_.WithExtension(".bundlx.new")));
  EXPECT_EQ(Run("REPORT_BUNDLE_STATUS"), "12 120");
  EXPECT_EQ(clock_.Elapsed(), 500ms);
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to copy the bundle local " + first_bundle_.Text()));
  EXPECT_THAT(LocalFolders(), IsEmpty());
}

TEST_F(StatusWorkerTest, ADamagedBundleHasNoTilesAndItsCopyIsKept) {
  MakeCache(StorageFormat::kCompactV2);
  ASSERT_OK(first_bundle_.Write("rubbish"));
  EXPECT_EQ(Run("REPORT_BUNDLE_STATUS", {{"use_local_cache_dir", false}}), "4 40");
  EXPECT_THAT(LocalFolders(), IsEmpty());
  EXPECT_EQ(Run("REPORT_BUNDLE_STATUS"), "4 40");
  EXPECT_THAT(LocalFolders(), SizeIs(1));
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to open the local bundle"));
}

TEST_F(StatusWorkerTest, ReportsTheTilesOfTheFirstBundleOnly) {
  const auto report = [](const FileSystemPath& folder, const std::string& name) {
    return Rows(folder / (name + ".bundle_validation.gpkg"), "tileRow, tileColumn, status",
                name + "_bundle_validation");
  };
  const Values strip{{"use_local_cache_dir", false}, {"constraining_extent", "500 800 900 900"}};

  MakeCache(StorageFormat::kExploded);  // Its blocks are 128 tiles wide.
  EXPECT_EQ(Run("REPORT_TILE_STATUS", strip), "0 0");
  EXPECT_THAT(report(reports_, "L02_R0000C0000"),
              ElementsAre("1 5 Exists", "1 6 Missing", "1 7 Missing", "1 8 Missing"));

  MakeCache(StorageFormat::kCompactV2);
  EXPECT_EQ(Run("REPORT_TILE_STATUS", strip), "0 0");
  EXPECT_THAT(report(reports_, "L02_R0000C0004"), ElementsAre("1 5 Exists", "1 6 Missing", "1 7 Missing"));
  // A bundle that is not there is reported, all of it missing.
  EXPECT_EQ(Run("REPORT_TILE_STATUS", {{"use_local_cache_dir", false}, {"constraining_extent", "500 450 700 550"}}),
            "0 0");
  EXPECT_THAT(report(reports_, "L02_R0004C0004"),
              ElementsAre("4 5 Missing", "4 6 Missing", "5 5 Missing", "5 6 Missing"));

  EXPECT_EQ(Run("REPORT_TILE_STATUS", {{"area_of_interest", Triangle({500, 900}, {700, 900}, {500, 700})}}), "0 0");
  ASSERT_THAT(LocalFolders(), SizeIs(1));
  EXPECT_THAT(report(LocalFolders()[0], "L02_R0000C0004"), ElementsAre("1 5 Exists", "1 6 Missing", "2 5 Missing"));
}

}  // namespace
}  // namespace zandrel
