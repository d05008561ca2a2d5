/*
 * Imports caches of red tiles into a service and checks what its own cache holds afterwards. Serve
 * creates the target and sets folder_ and service_, WriteSource writes a cache to import, and
 * Import runs the job on them, so Serve has to come first. The tests then read back tiles, status
 * tables and job messages. The cancel test alone runs the tool in its own process, where it can
 * pass in a cancel tracker.
 */
#include "caching/exportimport/import/import_cache.h"

#include "caching/exportimport/import/import_fixture.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/level_states.h"

namespace zandrel {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ImportCacheTest : public ImportFixture {
 protected:
  JobOutcome Import(const FileSystemPath& source, std::string scales = kAllScales, bool replace = false,
                    const Envelope& extent = {}, const FeatureSet& area = {}) const {
    return server_.RunJob("CachingControllers", "ImportCache",
                          {service_, source.Text(), 2, extent, scales, replace, area});
  }

  CacheUtils::StatusTables Tables() const {
    CacheUtils::StatusTables tables(folder_);
    EXPECT_OK(tables.InitializeStatusTables(/*create=*/false));
    return tables;
  }

  // in_progress starts as true, so the check proves that the report clears it. The report must
  // have both levels, as they are read by index.
  std::vector<std::string> RecordedTileCounts() const {
    JsonArray levels;
    bool in_progress = true;
    EXPECT_OK(Tables().ReportSummaryStatus(0, 0, levels, in_progress));
    EXPECT_FALSE(in_progress);
    return {levels[0]["tileCount"].Text(), levels[1]["tileCount"].Text()};
  }

  std::vector<std::string> LevelStates(const std::string& job_id) const { return ReadLevelStates(Tables(), job_id); }
};

TEST_F(ImportCacheTest, CopiesEveryTileAndCountsItOnceWhereverTheCacheLies) {
  const FileSystemPath source = WriteSource("source", cache_);
  const struct {
    const char* name;
    std::string_view type;
    Place place;
    StorageFormat format;
  } cases[] = {
      {"City/Roads", ServiceType::kMapServer, Place::kDisk, StorageFormat::kCompactV2},
      {"City/Ortho", ServiceType::kImageServer, Place::kDisk, StorageFormat::kExploded},
      {"Sky/Roads", ServiceType::kMapServer, Place::kCloud, StorageFormat::kCompact},
      {"Sky/Ortho", ServiceType::kImageServer, Place::kCloud, StorageFormat::kCompactV2},
      {"Ortho", ServiceType::kImageServer, Place::kCloud, StorageFormat::kExploded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source was written before the loop and keeps its format, so with three formats among the
    // cases at least two of them import into a different one.
    cache_.storage.format = c.format;
    Serve(c.name, c.type, c.place);
    // Level 0 is imported twice, here and with the full run below. Its count must still be 4
    // afterwards, not 8.
    Import(source, "800000");
    const JobOutcome job = Import(source);
    ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages << server_.Log();
    EXPECT_EQ(ReadStoredTiles(folder_), ReadStoredTiles(source)) << job.messages;
    EXPECT_THAT(RecordedTileCounts(), ElementsAre("4", "16"));
    // The numbers are units done and units failed. A compact level 1 of 4 x 4 tiles is four
    // bundles of 2 x 2, each a unit, while an exploded one is a single unit.
    EXPECT_THAT(LevelStates(job.id), ElementsAre("DONE 1/0", cache_.storage.IsCompact() ? "DONE 4/0" : "DONE 1/0"));
    // Past the estimate, the percentage is not held at 100.
    EXPECT_THAT(job.messages, ContainsRegex("Finished:: 1[0-9][0-9] percent"));

    ServiceConfiguration configuration;
    ASSERT_OK(server_.Admin().GetConfiguration(c.name, c.type, configuration));
    EXPECT_EQ(configuration.Property("maxLOD"), "1");
  }
}

TEST_F(ImportCacheTest, MergesOrReplacesAndKeepsTheOtherTilesOfABundle) {
  const FileSystemPath source = WriteSource("source", cache_, 0);
  TileImage one_dot(100, 100);
  one_dot.At(5, 5) = kRed;
  PutTile(source, 0, {0, 0, Encode(one_dot)});

  for (const Place place : {Place::kDisk, Place::kCloud}) {
    Serve(place == Place::kDisk ? "Disk" : "Cloud", ServiceType::kMapServer, place);
    // Both tiles lie in one bundle, but the source has only column 0. Writing that bundle must
    // carry over the tile in column 1.
    for (const int column : {0, 1}) PutTile(folder_, 0, {0, column, Encode({100, 100, kBlue})});
    // Merging has to run first: it leaves blue around the red dot, and the replacing run then
    // shows that this blue goes. In the other order no blue would be left to merge with.
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, replace {}", service_, replace));
      Import(source, "800000", replace);
      EXPECT_EQ(StoredPixel("0/0/0", 5, 5), kRed);
      EXPECT_EQ(StoredPixel("0/0/0", 6, 6), replace ? kTransparentPixel : kBlue);
      EXPECT_EQ(StoredPixel("0/0/1", 5, 5), kBlue);
    }
  }
}

TEST_F(ImportCacheTest, TakesWholeTilesOfAnExtentAndThePixelsOfEveryFeatureOfAnArea) {
  const FileSystemPath source = WriteSource("source", cache_);
  const SpatialReference reference = SpatialReference::WebMercator();
  Serve("ByExtent");
  // Tiles of level 1 are 10000 wide and counted from the top left at (0, 40000). X from 15000 to
  // 25000 touches columns 1 and 2, and y from 32000 to 38000 lies in row 0.
  Import(source, "400000", false, {15000, 32000, 25000, 38000, reference});
  EXPECT_THAT(StoredNames(), ElementsAre("1/0/1", "1/0/2"));

  Serve("ByArea");
  const auto square = [&](double x, double y) {
    return Geometry::FromRing({{x, y}, {x + 4000, y}, {x + 4000, y + 4000}, {x, y + 4000}}, reference);
  };
  const JobOutcome job = Import(source, "400000", false, {}, {{{1, square(1000, 31000)}, {2, square(31000, 1000)}}});
  EXPECT_THAT(StoredNames(), ElementsAre("1/0/0", "1/3/3"));
  // At 100 a pixel, the second square covers pixels 10 to 50 across and 50 to 90 down in this
  // tile. So (30, 70) lies inside it and (70, 30) outside.
  EXPECT_EQ(StoredPixel("1/3/3", 30, 70), kRed);
  EXPECT_EQ(StoredPixel("1/3/3", 70, 30), kTransparentPixel);
  EXPECT_THAT(LevelStates(job.id), ElementsAre("DONE 2/0"));
}

TEST_F(ImportCacheTest, GoesOnAfterAFailedUnitAndSaysWhatIsMissing) {
  Serve();
  const FileSystemPath source = WriteSource("source", cache_);
  // This bundle holds rows 0 and 1 of columns 0 and 1, the block named in the message below.
  // Losing its 4 tiles leaves 12 of the level's 16.
  WriteTestFile("source/_alllayers/L01/R0000C0000.bundle", "damaged");
  ASSERT_OK((source / "_alllayers/L00").DeleteTree());

  const JobOutcome job = Import(source);
  EXPECT_EQ(job.status, JobStatus::kSucceeded);
  EXPECT_THAT(job.messages,
              HasSubstr("Failed to import cache for 0.000000 20000.000000 20000.000000 40000.000000 at scale 400000"));
  EXPECT_THAT(job.messages, HasSubstr("R0000C0000.bundle' ends too early"));
  EXPECT_THAT(job.messages, HasSubstr("Failed to import cache for  scale= 800000"));
  // Level 0, whose folder is gone from the source, is told by its scale in the messages and has no
  // entry here.
  EXPECT_THAT(LevelStates(job.id), ElementsAre("PARTIALERROR 3/1"));
  EXPECT_THAT(RecordedTileCounts(), ElementsAre("0", "12"));
}

TEST_F(ImportCacheTest, UnzipsIntoANewFolderThatItRemovesAgain) {
  Serve();
  const FileSystemPath source = WriteSource("source", cache_);
  ZipWriter zip;
  ASSERT_OK(zip.Open(TestFolder() / "source.zip"));
  ASSERT_OK(zip.AddFolder(source));
  ASSERT_OK(zip.Commit());

  // The archive would unpack into "source", a folder that exists already, so the job fails. Under
  // its new name it unpacks into "upload", and the capital extension is accepted too.
  EXPECT_EQ(Import(TestFolder() / "source.zip").status, JobStatus::kFailed);
  ASSERT_OK((TestFolder() / "source.zip").MoveTo(TestFolder() / "upload.ZIP"));
  EXPECT_EQ(Import(TestFolder() / "upload.ZIP").status, JobStatus::kSucceeded);
  EXPECT_EQ(ReadStoredTiles(folder_).size(), 20);
  EXPECT_EQ(ReadStoredTiles(folder_), ReadStoredTiles(source));
  EXPECT_FALSE((TestFolder() / "upload").Exists());
}

TEST_F(ImportCacheTest, RefusesWhatItCannotImport) {
  Serve();
  server_.CreateMapService("Uncached");
  // Only level 0 gets tiles, so 400000 is a scale that the cache has but the source cannot
  // deliver. 800001 is no scale of the cache at all.
  const std::string source = WriteSource("source", cache_, 1).Text();
  const struct {
    std::string service, source, scales, error;
  } cases[] = {
      {service_, source + "-gone", kAllScales, MessageText(Message::kCacheFolderUnreachable)},
      {service_, WriteTestFile("bad.zip", "PK not really").Text(), kAllScales, "bad.zip"},
      {service_, source, "400000", "scale= 400000"},
      {service_, source, "800001", "None of the scales"},
      {"Uncached:MapServer", source, kAllScales, MessageText(Message::kServiceNotCached)},
      {"Nowhere:MapServer", source, kAllScales, MessageText(Message::kCannotReadService, "Nowhere:MapServer")},
  };
  for (const auto& c : cases) {
    service_ = c.service;
    const JobOutcome job = Import(c.source, c.scales);
    EXPECT_EQ(job.status, JobStatus::kFailed) << c.error;
    EXPECT_THAT(job.messages, HasSubstr(c.error));
  }
  EXPECT_THAT(StoredNames(), IsEmpty());
  EXPECT_FALSE((TestFolder() / "bad").Exists());
}

TEST_F(ImportCacheTest, ACancelStopsSubmittingAndIsRecordedForEveryLevel) {
  // Lets the run start, and stops it the next time that it asks.
  class CancelOnceStarted final : public ComObject<ITrackCancel> {
    bool Continue() override { return !std::exchange(started_, true); }
    void Cancel() override {}
    bool started_ = false;
  };
  Serve();
  server_.Enter();
  ServerEnvironment environment = *GetServerEnvironment();
  // The run's states are recorded under this ID, which LevelStates asks for below.
  environment.job_id = "run";
  SetServerEnvironment(environment);

  ToolRun run(ComPtr<IGPFunction>::Adopt(new GPImportCache(nullptr)));
  ASSERT_OK(run.SetInOrder({service_, WriteSource("source", cache_).Text(), 1, {}, kAllScales}));
  EXPECT_EQ(run.Execute(MakeComObject<CancelOnceStarted>().Get()), E_ABORT);
  // How many units of the first level end before the cancel is left open; the second must not have
  // begun.
  EXPECT_THAT(LevelStates("run"), ElementsAre(::testing::StartsWith("CANCELED"), "CANCELED 0/0"));
  EXPECT_EQ(RecordedTileCounts()[1], "0");
}

TEST_F(ImportCacheTest, AWorkerWhoseUploadFailsFails) {
  Serve("Cloud", ServiceType::kMapServer, Place::kCloud);
  // A file where the level's folder belongs.
  ASSERT_OK((folder_ / "_alllayers/L00").Write(""));
  const JobOutcome job = Import(WriteSource("source", cache_, 1), "800000");
  EXPECT_THAT(LevelStates(job.id), ElementsAre("PARTIALERROR 0/1"));
  EXPECT_THAT(server_.Log(), HasSubstr("Failed to upload"));
  EXPECT_THAT(job.messages, HasSubstr("Failed to import cache. " + MessageText(Message::kCloudStoreFailed, "")));

  // The bundle that the worker built stays for whoever looks into the failure.
  std::vector<FileSystemPath> kept;
  // The fixture points TMPDIR at the test's folder, so the worker's own folder turns up here.
  ASSERT_OK(TestFolder().List(kept, "IW*"));
  ASSERT_THAT(kept, ::testing::SizeIs(1));
  EXPECT_TRUE((kept.front() / "_alllayers/L00/R0000C0000.bundle").IsFile());
}

}  // namespace
}  // namespace zandrel
