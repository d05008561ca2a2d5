/*
 * Converts caches between exploded and compact storage, mostly as server jobs, and checks that the
 * recorded format, the files and the tiles still agree afterwards. A test calls Start, then
 * CreateEmpty, which sets the service and folder that the other helpers use, and then Fill if it
 * needs tiles. Runs that fail or are cancelled must leave the old format and every tile in place.
 */
#include "cached_services.h"
#include "caching/wholecache/conversion/convert_storage_format.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr CacheStorageInfo kExploded{StorageFormat::kExploded};
constexpr CacheStorageInfo kCompactV2{StorageFormat::kCompactV2, 128};

// At 1:4000 the sample data has 148 x 148 tiles, which lie in four bundles.
class Conversion : public CachedServicesTest {
 protected:
  // The tool makes the cache, then conf.xml is rewritten with the wanted storage. This has to come
  // before Fill, because Level writes in whatever format conf.xml names at that moment.
  void CreateEmpty(const std::string& service, const FileSystemPath& folder, CacheStorageInfo storage) {
    service_ = service;
    folder_ = folder;
    Create(service, Directory().Text(), {"levels=1000000;500000;4000"});
    CacheInfo cache = ReadCache(folder);
    cache.storage = storage;
    ASSERT_OK(CacheUtils::WriteCacheInfo(folder / "conf.xml", cache));
  }

  // Level 1 stays empty, which leaves its folder free for a test's damaged bundles.
  void Fill() const {
    ASSERT_OK(Level(folder_, 0).Write(top_));
    ASSERT_OK(Level(folder_, 2).Write(bottom_));
  }

  JobOutcome Convert(GPData thread_count = {}) const {
    return server_->RunJob("CachingControllers", "ConvertCacheStorageFormat", {service_, std::move(thread_count)});
  }

  void ExpectAllTilesIn(CacheStorageInfo storage) const {
    EXPECT_EQ(ReadCache(folder_).storage, storage);
    EXPECT_EQ(TilesOf(folder_, 0), top_);
    // The tiles may come back in another order than they were written in, as they are spread over
    // several bundles.
    EXPECT_THAT(TilesOf(folder_, 2), UnorderedElementsAreArray(bottom_));
    EXPECT_TRUE(IsServedAsCached(service_));
  }

  void ExpectConverts(GPData thread_count, CacheStorageInfo storage, std::string_view extension) const {
    const JobOutcome job = Convert(std::move(thread_count));
    ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
    ExpectAllTilesIn(storage);
    // The two positions agree only if the first progress message is also the last one for 100
    // percent, so no lower figure comes before it and it is not repeated.
    EXPECT_EQ(job.messages.find("Finished:: "), job.messages.rfind("Finished:: 100 percent")) << job.messages;

    ExpectOnlyFiles(extension);
  }

  void ExpectOnlyFiles(std::string_view extension) const {
    std::vector<FileSystemPath> files;
    ASSERT_OK((folder_ / "_alllayers").ListFilesRecursively(files));
    for (const FileSystemPath& file : files) EXPECT_EQ(file.Extension(), extension) << file.Text();
  }

  const std::vector<Tile> top_{{0, 0, "top"}};
  // With bundles of 128, the first two tiles are opposite corners of the first bundle, 5/128 and
  // 128/3 start the next ones across and down, and 147/147 is the last tile of the fourth.
  const std::vector<Tile> bottom_{{0, 0, "a"}, {127, 127, "b"}, {5, 128, "c"}, {128, 3, "d"}, {147, 147, "e"}};
  std::string service_;
  FileSystemPath folder_;
};

TEST_F(Conversion, GoesToExplodedAndBackWithEveryTile) {
  Start();
  // The cache starts as kCompact, but the way back ends in kCompactV2: the older bundles are read
  // and not written again.
  CreateEmpty(kMap, MapCache(), {StorageFormat::kCompact, 128});
  Fill();
  ExpectConverts({}, kExploded, ".png");
  ExpectConverts(0, kCompactV2, ".bundle");
  ExpectConverts(-1, kExploded, ".png");
}

TEST_F(Conversion, MakesBundlesOfTheSizeThatItRecords) {
  Start();
  // The cache records 64, yet its bundles must be cut at the 128 that is recorded afterwards. Cut
  // at 64, tile 127/127 would lie in the bundle starting at 64/64, while a reader would look in
  // the one at 0/0.
  CreateEmpty(kImage, Directory() / "City/Ortho_ImageServer", {StorageFormat::kExploded, 64});
  Fill();
  ExpectConverts(3, kCompactV2, ".bundle");
}

TEST_F(Conversion, OnlySwitchesAnEmptyCacheAndRefusesNone) {
  Start();
  CreateEmpty(kMap, MapCache(), kCompactV2);
  // Each conversion goes to the other format, so the order matters: the cache starts as
  // kCompactV2.
  for (const CacheStorageInfo& storage : {kExploded, kCompactV2}) {
    EXPECT_EQ(Convert().status, JobStatus::kSucceeded);
    EXPECT_EQ(ReadCache(folder_).storage, storage);
  }
  service_ = kImage;
  EXPECT_THAT(Convert().messages, HasSubstr("has no tile cache"));
}

TEST_F(Conversion, KeepsTheOldFormatWhenAUnitFailsOrCannotBeCut) {
  Start();
  CreateEmpty(kMap, MapCache(), kCompactV2);
  Fill();
  // The first name gives a bundle's place, so a unit is made for it and fails with its extent in
  // the message. The second gives no row or column, so the job fails without naming an extent.
  for (const char* name : {"R0000C0000.bundle", "stray.bundle"}) {
    SCOPED_TRACE(name);
    const FileSystemPath damaged = CacheUtils::GetLevelFolder(folder_, 1) / name;
    ASSERT_OK(damaged.Parent().CreateDirectories());
    ASSERT_OK(damaged.Write(std::string(200, 'x')));
    const JobOutcome job = Convert(2);
    EXPECT_EQ(job.status, JobStatus::kFailed);
    EXPECT_EQ(Contains(job.messages, "Failed to convert cache extent: 0.000000 -"), name[0] == 'R') << job.messages;
    ExpectAllTilesIn(kCompactV2);
    if (name[0] == 'R') ExpectOnlyFiles(".bundle");  // Once every job has ended, what they wrote is taken back.
    ASSERT_OK(damaged.Delete());
  }
}

TEST_F(Conversion, BringsBackNoTileThatAnEarlierOneLeftBeside) {
  Start();
  CreateEmpty(kMap, MapCache(), kCompactV2);
  Fill();
  // As a cancelled conversion leaves them, written before a tile of the cache was deleted.
  const TileStore left(CacheUtils::GetLevelFolder(folder_, 2), kExploded, ReadCache(folder_).image.format);
  // Neither may survive: 60/60 is not in the cache at all, and 0/0 must read "a" again, not "old".
  ASSERT_OK(left.Write(std::vector<Tile>{{60, 60, "deleted since"}, {0, 0, "old"}}));
  ExpectConverts({}, kExploded, ".png");
}

TEST_F(Conversion, ValidationOffersTheInstancesOfTheServerUnlessTheUserGivesANumber) {
  Start({{"instances", 3}});
  CreateEmpty(kMap, MapCache(), kCompactV2);
  server_->Enter();
  const auto validated = [](const std::string& service, std::optional<int> thread_count, HRESULT result) {
    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPConvertCacheStorageFormat(nullptr)));
    if (thread_count) {
      EXPECT_OK(run.Set("thread_count", *thread_count));
    }
    EXPECT_OK(run.Set("server_name", service));
    EXPECT_EQ(run.Validate(), result) << service;
    EXPECT_EQ(GetTextValue(run.Values(), 2), SUCCEEDED(result) ? service : "");
    return GetLongValue(run.Values(), 1);
  };
  EXPECT_EQ(validated(kMap, {}, S_OK), 3);
  EXPECT_EQ(validated(kMap, 5, S_OK), 5);
  validated(kImage, 5, E_FAIL);  // It has no cache.
}

TEST_F(Conversion, KeepsTheOldFormatWhenCancelled) {
  Start();
  CreateEmpty(kMap, MapCache(), kCompactV2);
  Fill();
  server_->Enter();
  const ComPtr<ITrackCancel> cancel = MakeComObject<CancelTracker>();
  // Cancelling from within the tool's own progress message makes sure that the run is already
  // under way.
  ToolRun run(ComPtr<IGPFunction>::Adopt(new GPConvertCacheStorageFormat(nullptr)), [&](int, const GPMessage& message) {
    if (message.text.starts_with("Finished:: ")) cancel->Cancel();
  });
  ASSERT_OK(run.SetInOrder({kMap, 1}));
  EXPECT_EQ(run.Execute(cancel.Get()), E_ABORT);
  ExpectAllTilesIn(kCompactV2);
}

}  // namespace
}  // namespace zandrel
