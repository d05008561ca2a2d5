/*
 * Cooks a small sample map or raster into tile caches on disk and compares the cooker's own counts
 * with what the store then holds. A test usually sets the fields of cache_, writes them out with
 * CreateCache, and runs a cooker that finds the schema in the same folder; Stored and PixelAt read
 * the result back through a new TileStore. A limited run is carried on by handing one cooker's
 * StopPosition to the next one's ResumeAt. The helper classes ahead of the fixture play the user
 * who cancels, the lender of cores and the cloud store.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cooking/image_cooker.h"
#include "platform/cooking/map_cooker.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/services/map_server.h"
#include "platform/raster/image_server.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr int kTileSide = 32;
constexpr Pixel kRed = MakePixel(255, 0, 0);
constexpr Pixel kPark = MakePixel(0x00, 0xC8, 0x00);
constexpr Pixel kTown = MakePixel(0xF0, 0xDC, 0xB4);
constexpr int kTilesInAllLevels = 4 + 25 + 400;

// In any channel of any pixel.
int LargestDifference(const Tile& a, const Tile& b) {
  TileImage first;
  TileImage second;
  EXPECT_OK(DecodeTile(a.bytes, first));
  EXPECT_OK(DecodeTile(b.bytes, second));
  int largest = 0;
  for (size_t i = 0; i < first.pixels.size(); ++i) {
    for (const auto channel : {RedOf, GreenOf, BlueOf, AlphaOf}) {
      // The cast to int comes before abs, so that a negative difference is seen as one. The at()
      // call throws if the second image has fewer pixels, instead of reading past its end.
      largest = std::max(largest, std::abs(static_cast<int>(channel(first.pixels[i]) - channel(second.pixels.at(i)))));
    }
  }
  return largest;
}

// Lets a number of questions pass, then says "cancelled".
class CancelAfter final : public ComObject<ITrackCancel> {
 public:
  explicit CancelAfter(int questions) : left_(questions) {}
  // With 2 questions the answers are true, true, false, and they stay false after that, because
  // the count goes on below zero.
  bool Continue() override { return left_-- > 0; }
  void Cancel() override { left_ = 0; }

 private:
  int left_;
};

// Never cancels, and notes which threads asked. Each thread takes its own time to answer, so that blocks are finished
// out of their order.
class ThreadsThatAsk final : public ComObject<ITrackCancel> {
 public:
  bool Continue() override {
    std::unique_lock lock(mutex_);
    // A thread gets its delay on its first question: 1, 3, 0 and 2 ms for the first four threads.
    // Later questions find the entry already there and leave it unchanged.
    const auto [thread, _] = delays_.try_emplace(std::this_thread::get_id(), kDelays[delays_.size() % 4]);
    const std::chrono::milliseconds delay(thread->second);
    // Sleeping with the lock held would make the threads wait for each other, and their blocks
    // would no longer overlap.
    lock.unlock();
    std::this_thread::sleep_for(delay);
    return true;
  }
  void Cancel() override {}

  size_t Count() {
    const std::lock_guard lock(mutex_);
    return delays_.size();
  }

 private:
  static constexpr int kDelays[] = {1, 3, 0, 2};
  std::mutex mutex_;
  std::map<std::thread::id, int> delays_;
};

// Counts what it lends.
class CountingLender final : public CoreLender {
 public:
  explicit CountingLender(int cores) : cores_(MakeCoreCount(cores)) {}

  std::unique_ptr<CoreLoan> TryBorrow() override {
    std::unique_ptr<CoreLoan> loan = cores_->TryBorrow();
    // Refused requests are not counted, and a returned loan does not lower the number, so this is
    // the total ever lent. It is atomic because several threads may borrow at once.
    if (loan) ++loans;
    return loan;
  }

  std::atomic<int> loans = 0;

 private:
  std::shared_ptr<CoreLender> cores_;
};

// The contents of every file below a folder, by its path there. A bundle and the index beside it share a number that
// is drawn at random when they are made, which is left out.
std::map<std::string, std::string> FilesBelow(const FileSystemPath& folder) {
  constexpr size_t kPairingAt = 24;
  std::vector<FileSystemPath> files;
  EXPECT_OK(folder.ListFilesRecursively(files));
  std::map<std::string, std::string> contents;
  for (const FileSystemPath& file : files) {
    // The key is the path with the folder's own part cut off. Reading goes straight into the map's
    // entry.
    std::string& bytes = contents[file.Text().substr(folder.Text().size())];
    EXPECT_OK(file.Read(bytes));
    // Eight bytes are overwritten with eight zeros, so the length stays the same and a difference
    // in size still shows.
    if (file.HasExtension(".bundle") || file.HasExtension(".bundlx")) bytes.replace(kPairingAt, 8, 8, '\0');
  }
  return contents;
}

class FolderAsStore final : public RemoteStore {
 public:
  HRESULT FetchObject(std::string_view key, const FileSystemPath& file) override {
    // S_FALSE is a success code, so an object that does not exist yet is reported as absent and
    // not as a failure.
    return (TestFolder() / key).Exists() ? (TestFolder() / key).CopyTo(file) : S_FALSE;
  }
  HRESULT DeleteObject(std::string_view key) override { return (TestFolder() / key).Delete(); }
};

// The sample data fills 2 by 2 tiles at level 0, 5 by 5 at level 1, and 20 by 20 at level 2, where a pixel is 62.5 m.
// A bundle has 12 by 12 tiles.
class Cooking : public ::testing::Test {
 protected:
  Cooking() {
    cache_.tiling = {SpatialReference::WebMercator(), {0, kSampleSide}, kTileSide, kTileSide};
    // At 625 m a pixel, a tile of 32 pixels is 20000 m wide, so the 40000 m of the sample take 2
    // tiles a side. In the same way 250 gives 8000 m and 5 tiles, and 62.5 gives 2000 m and 20
    // tiles.
    cache_.tiling.SetResolutions({625, 250, 62.5});
    cache_.image.format = "PNG32";
    cache_.storage.packet_size = 12;
    EXPECT_OK(server_.Load(WriteSampleMap(TestFolder() / "data")));
  }

  // Starts from an empty folder, so a test can call this once per format or round. The schema is
  // written from cache_ as it stands, so changes to cache_ must come before the call.
  void CreateCache() {
    ASSERT_OK(folder_.DeleteTree());
    ASSERT_OK(WriteCacheSchema(folder_, cache_));
  }

  std::unique_ptr<MapCooker> NewCooker() {
    auto cooker = std::make_unique<MapCooker>();
    EXPECT_OK(cooker->Init((TestFolder() / "Service").Text(), "layers", server_));
    return cooker;
  }

  TileStore Store(int level, std::string_view layer = "_alllayers") const {
    return {folder_ / layer / fmt::format("L0{}", level), cache_};
  }

  TileTotals Stored(std::string_view layer = "_alllayers") const {
    TileTotals sum;
    for (const int level : {0, 1, 2}) {
      TileTotals totals;
      // The range is wider than any level used here, so tiles stored outside the expected rows and
      // columns would be counted too.
      EXPECT_OK(Store(level, layer).Measure({0, 0, 40, 40}, totals));
      sum += totals;
    }
    return sum;
  }

  // Of level 2, counted from the origin.
  Pixel PixelAt(int x, int y, std::string_view layer = "_alllayers") const {
    std::string bytes;
    TileImage image;
    // The row comes before the column. Pixel (560, 240) is in row 7, column 17, at (16, 16) within
    // that tile.
    EXPECT_EQ(Store(2, layer).Read(y / kTileSide, x / kTileSide, bytes), S_OK);
    return SUCCEEDED(DecodeTile(bytes, image)) ? image.At(x % kTileSide, y % kTileSide) : Pixel{1};
  }

  MapServer server_;
  CacheInfo cache_;
  FileSystemPath folder_ = TestFolder() / "Service/Layers";
  // No area is given, which means the whole extent of the map.
  const CookRequest everything_{.levels = {0, 1, 2}};
};

TEST_F(Cooking, DrawsTheMapIntoEachStorageFormat) {
  for (const auto format : {StorageFormat::kCompact, StorageFormat::kExploded, StorageFormat::kCompactV2}) {
    SCOPED_TRACE(StorageFormatToString(format));
    cache_.storage.format = format;
    CreateCache();
    const auto cooker = NewCooker();
    ASSERT_OK(cooker->Update(everything_, nullptr));
    EXPECT_EQ(cooker->TileCount(), kTilesInAllLevels);
    // The cache was empty before, so the change the cooker reports must equal everything now
    // stored.
    EXPECT_EQ(cooker->Change(), Stored());
    EXPECT_TRUE(cooker->StopPosition().IsDone());
    // The well at (35000, 25000) is 35000 / 62.5 pixels to the right of the origin, and 15000 / 62.5 below it.
    EXPECT_EQ(PixelAt(560, 240), kRed);
    EXPECT_EQ(PixelAt(580, 240), kTown);
    EXPECT_EQ(PixelAt(20, 600), kPark);
  }
}

TEST_F(Cooking, ManyThreadsStoreEachTileOnceInTheBundlesThatOneWouldWrite) {
  cache_.image.antialiasing = true;
  // Each level is one bundle, cut into blocks that must reach it in their order.
  cache_.storage.packet_size = 128;
  constexpr int kOld = 5;
  // Five tiles of level 2 that are no images. Cooking the missing tiles must step around them, and
  // cooking all tiles must replace them.
  const std::vector<Tile> old{{0, 0, "a"}, {1, 7, "b"}, {3, 3, "c"}, {12, 19, "d"}, {19, 19, "e"}};
  for (const auto format : {StorageFormat::kCompact, StorageFormat::kCompactV2}) {
    for (const CookMode mode : {CookMode::kMissingTiles, CookMode::kAllTiles}) {
      SCOPED_TRACE(fmt::format("{} {}", StorageFormatToString(format), static_cast<int>(mode)));
      cache_.storage.format = format;
      std::map<std::string, std::string> files[2];
      for (const int threads : {1, 4}) {
        CreateCache();
        ASSERT_OK(Store(2).Write(old));
        const auto lender = std::make_shared<CountingLender>(threads);
        const auto asking = MakeComObject<ThreadsThatAsk>();
        const auto cooker = NewCooker();
        cooker->LendCores(lender);
        ASSERT_OK(cooker->Update({.levels = {0, 1, 2}, .mode = mode}, asking.Get()));

        // 424 of the 429 tiles are missing at first; the other mode cooks all 429.
        const int64_t cooked = mode == CookMode::kMissingTiles ? kTilesInAllLevels - kOld : kTilesInAllLevels;
        EXPECT_EQ(cooker->TileCount(), cooked);
        // A tile that was stored twice would count once here, and replacing an old one counts for none.
        EXPECT_EQ(cooker->Change().tiles, kTilesInAllLevels - kOld);
        EXPECT_EQ(Stored().tiles, kTilesInAllLevels);
        EXPECT_TRUE(cooker->StopPosition().IsDone());
        EXPECT_EQ(asking->Count(), static_cast<size_t>(threads));
        // This has to be checked before the loop below, which borrows from the same lender and
        // raises the count again.
        EXPECT_EQ(lender->loans, threads);
        // All came back.
        std::vector<std::unique_ptr<CoreLoan>> loans(threads);
        for (auto& loan : loans) EXPECT_NE(loan = lender->TryBorrow(), nullptr);
        files[threads > 1] = FilesBelow(folder_);
      }
      // Keeps the comparison below from passing on two empty maps.
      EXPECT_GT(files[0].size(), 3U);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print the binary contents of the files
      // when they differ.
      EXPECT_TRUE(files[0] == files[1]);
    }
  }
}

TEST_F(Cooking, ATileLooksTheSameWhicheverBlockItWasDrawnIn) {
  cache_.image.antialiasing = true;
  std::vector<Tile> tiles[2];
  // The limit is also the index of the result. 0 sets no limit, so one cooker draws the level in a
  // single run; 1 makes a new cooker for each tile, which puts every tile in a block of its own.
  for (const int limit : {0, 1}) {
    CreateCache();
    CookPosition position;
    do {
      const auto cooker = NewCooker();
      cooker->SetTileLimit(limit);
      cooker->ResumeAt(position);
      ASSERT_OK(cooker->Update({.levels = {1}}, nullptr));
      position = cooker->StopPosition();
    } while (!position.IsDone());
    ASSERT_OK(Store(1).Read({0, 0, 9, 9}, tiles[limit]));
  }
  ASSERT_EQ(tiles[0].size(), 25U);
  // Where a block's edge cuts a curve, its antialiasing may differ by one step of fifteen.
  for (size_t i = 0; i < tiles[0].size(); ++i) {
    // One step of fifteen is 255 / 15 = 17, so 20 leaves a little room for rounding.
    EXPECT_LE(LargestDifference(tiles[0][i], tiles[1].at(i)), 20) << "tile " << i;
  }
}

TEST_F(Cooking, EachModeTouchesOnlyWhatItShould) {
  CreateCache();
  const auto cooker = NewCooker();
  ASSERT_OK(Store(2).Write(std::vector<Tile>{{0, 0, "old"}}));
  // Tiles are 2000 m wide. The triangle meets 3, 2 and 1 of them in its three rows.
  const Geometry triangle = Geometry::FromRing({{100, 39900}, {5000, 39900}, {100, 35000}});
  std::string bytes;

  ASSERT_OK(cooker->Update({triangle, {2}, CookMode::kMissingTiles}, nullptr));
  // Six tiles less the old one at row 0, column 0, which must keep its bytes.
  EXPECT_EQ(cooker->TileCount(), 5);
  ASSERT_OK(Store(2).Read(0, 0, bytes));
  EXPECT_EQ(bytes, "old");

  Envelope degrees;
  // The area arrives in degrees and has to be projected back to the cache's own system. Its sides
  // lie 100 m inside the tile edges, so small rounding errors cannot bring in a neighbouring tile:
  // 3 by 3 tiles are met.
  ASSERT_OK(Project({100, 34100, 5900, 39900, cache_.tiling.spatial_reference}, SpatialReference::Wgs84(), degrees));
  ASSERT_OK(cooker->Update({Geometry::FromEnvelope(degrees), {2}, CookMode::kAllTiles}, nullptr));
  EXPECT_EQ(cooker->TileCount(), 9);
  // Six of the nine were there already, and replacing them does not change the number.
  EXPECT_EQ(cooker->Change().tiles, 3);
  EXPECT_EQ(PixelAt(20, 20), kPark);

  // Nothing is stored at level 1, so the count covers just the six tiles of level 2. Three of the
  // nine are left.
  ASSERT_OK(cooker->Update({triangle, {1, 2}, CookMode::kDeleteTiles}, nullptr));
  EXPECT_EQ(cooker->TileCount(), 6);
  EXPECT_EQ(cooker->Change().tiles, -6);
  // A request without levels succeeds and changes nothing.
  ASSERT_OK(cooker->Update({}, nullptr));
  EXPECT_EQ(Stored().tiles, 3);
}

TEST_F(Cooking, CookersOfOneRunCreateACacheTogetherAndCookEachTileOnce) {
  constexpr int kLimit = 30;
  const auto run = std::make_shared<CookingRun>();
  std::atomic<int64_t> cooked = 0;
  const auto work = [&] {
    CookPosition position;
    do {
      const auto cooker = NewCooker();
      // There is no CreateCache in this test. Whichever cooker comes first makes the cache, so
      // each of them must bring the tiling and the image format.
      cooker->SetTiling(cache_.tiling);
      ASSERT_OK(cooker->SetImageFormat("jpeg 80"));
      cooker->ShareWork(run);
      cooker->SetTileLimit(kLimit);
      // The position belongs to one thread, while the run object is what divides the tiles among
      // the three.
      cooker->ResumeAt(position);
      ASSERT_OK(cooker->Cook("", nullptr));
      EXPECT_LE(cooker->TileCount(), kLimit);
      cooked += cooker->TileCount();
      position = cooker->StopPosition();
    } while (!position.IsDone());
  };
  // The three threads are started while the array is built, before the first join. Joining them
  // here makes the total below final.
  for (std::jthread& thread : std::array{std::jthread(work), std::jthread(work), std::jthread(work)}) thread.join();

  EXPECT_EQ(cooked, kTilesInAllLevels);
  // Must come before Stored, which opens the tiles with the settings in cache_, and here the
  // cooker chose the storage settings.
  ASSERT_OK(CacheUtils::ReadCacheFolder(folder_, cache_));
  EXPECT_EQ(Stored().tiles, kTilesInAllLevels);
  EXPECT_EQ(cache_.image, (TileImageInfo{"JPEG", 80}));
  EXPECT_EQ(cache_.extent.xmax, kSampleSide);
}

TEST_F(Cooking, ALoneCookerResumesAcrossBundlesAndLevels) {
  CreateCache();
  CookPosition position;
  int64_t cooked = 0;
  do {
    const auto cooker = NewCooker();
    // Levels 0 and 1 have 29 tiles together, fewer than 50, and a full bundle has 144. Stops
    // therefore fall inside bundles, and the work has to continue across levels.
    cooker->SetTileLimit(50);
    cooker->ResumeAt(position);
    ASSERT_OK(cooker->Cook("", nullptr));
    cooked += cooker->TileCount();
    position = cooker->StopPosition();
  } while (!position.IsDone());
  EXPECT_EQ(cooked, kTilesInAllLevels);
  EXPECT_EQ(Stored().tiles, kTilesInAllLevels);
}

TEST_F(Cooking, ALayerHasItsOwnFolderWhichOnlyANewSchemeEmpties) {
  CreateCache();
  const auto cooker = NewCooker();
  ASSERT_OK(cooker->Cook("wells", nullptr));
  EXPECT_EQ(PixelAt(560, 240, "Wells"), kRed);
  // The town seen at this place in the full map is absent from the layer's own tiles.
  EXPECT_EQ(PixelAt(580, 240, "Wells"), kTransparentPixel);
  ASSERT_OK(cooker->Cook("Roads", nullptr));

  // One tile is now 1250 * 32 = 40000 m wide and covers the whole sample.
  cache_.tiling.SetResolutions({1250});
  cooker->SetTiling(cache_.tiling);
  // This call and the one with its origin below the data both fail, and neither may empty the
  // folders: Wells still has its 429 tiles afterwards.
  EXPECT_EQ(cooker->Cook("Rivers", nullptr), E_FAIL);
  TileCacheInfo below_the_data = cache_.tiling;
  below_the_data.origin.y = -1000;
  cooker->SetTiling(below_the_data);
  EXPECT_EQ(cooker->Cook("", nullptr), E_INVALIDARG);
  EXPECT_EQ(Stored("Wells").tiles, kTilesInAllLevels);

  cooker->SetTiling(cache_.tiling);
  // The first call to succeed with the new scheme empties the other layers' folders as well, since
  // their tiles no longer fit it.
  ASSERT_OK(cooker->Cook("", nullptr));
  EXPECT_EQ(Stored("Wells").tiles, 0);
  EXPECT_EQ(Stored().tiles, 1);
}

TEST_F(Cooking, ACancelKeepsWhatWasFinishedAndIsNoError) {
  CreateCache();
  const auto cooker = NewCooker();
  HRESULT hr = E_ABORT;
  // Allows one more question each time until a run stores something. That run is still cancelled,
  // yet it leaves the four tiles of level 0 complete.
  for (int questions = 0; Stored().tiles == 0; ++questions) {
    CancelAfter cancel(questions);
    hr = cooker->Update(everything_, &cancel);
  }
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(Stored().tiles, 4);
  EXPECT_TRUE(cooker->Errors().empty());
}

TEST_F(Cooking, FailuresAreListedAndStoreNothing) {
  EXPECT_EQ(NewCooker()->Update(everything_, nullptr), E_FILENOTFOUND);
  CreateCache();
  EXPECT_EQ(NewCooker()->Update({.levels = {3}}, nullptr), E_INVALIDARG);

  // A plain file takes the path where the folder of level 0 has to be, so the output fails and not
  // the drawing.
  WriteTestFile("Service/Layers/_alllayers/L00", "a file in the way");
  auto cooker = NewCooker();
  EXPECT_TRUE(FAILED(cooker->Update(everything_, nullptr)));
  ASSERT_EQ(cooker->Errors().size(), 1U);
  EXPECT_EQ(cooker->Errors()[0].kind, CookingError::Kind::kOutput);

  CreateCache();
  // The server loaded the map in the constructor, so the missing data is first noticed while
  // drawing.
  ASSERT_OK((TestFolder() / "data/sample.gpkg").Delete());
  // With more threads too, only the first block's failure counts, and its reason reaches the caller's thread.
  for (const int threads : {1, 4}) {
    // A new cooker for each round, so the list of errors starts empty.
    cooker = NewCooker();
    if (threads > 1) cooker->LendCores(MakeCoreCount(threads));
    EXPECT_TRUE(FAILED(cooker->Update(everything_, nullptr)));
    EXPECT_THAT(GetErrorDescription(), HasSubstr("Parcels"));
    ASSERT_EQ(cooker->Errors().size(), 3U);
    EXPECT_EQ(cooker->Errors()[0].layer, "Parcels");
    EXPECT_TRUE(cooker->Errors()[0].is_data_access);
    EXPECT_EQ(Stored().tiles, 0);
  }

  cache_.image.format = "LERC";
  CreateCache();
  cooker = NewCooker();
  EXPECT_EQ(cooker->Update(everything_, nullptr), E_NOTIMPL);
  EXPECT_THAT(cooker->Errors().at(0).description, HasSubstr("LERC"));
  // Deleting needs no encoder, so it works even for a format that cannot be drawn.
  EXPECT_OK(cooker->Update({.levels = {0}, .mode = CookMode::kDeleteTiles}, nullptr));
}

TEST_F(Cooking, ACloudCacheKeepsTheOtherTilesOfABundleAndLosesEmptiedFiles) {
  for (const auto format : {StorageFormat::kCompact, StorageFormat::kExploded}) {
    SCOPED_TRACE(StorageFormatToString(format));
    cache_.storage.format = format;
    CreateCache();
    const auto cook_and_upload = [&](const Envelope& extent, CookMode mode) {
      MapCooker cooker;
      // The store reads from the test folder, so the cooker's keys lead to the files that earlier
      // rounds copied into folder_.
      cooker.SetCloudStore(std::make_shared<FolderAsStore>(), {});
      ASSERT_OK(cooker.Init("Service", "Layers", server_));
      ASSERT_OK(cooker.Update({Geometry::FromEnvelope(extent), {2}, mode}, nullptr));
      ASSERT_OK(cooker.Finish());
      ASSERT_OK(cooker.LocalFolder().CopyTo(folder_));
      // The next cooker must not find local leftovers; the tiles it keeps have to come from the
      // store.
      ASSERT_OK(cooker.LocalFolder().DeleteTree());
    };
    cook_and_upload({0, 38000, 2000, 40000}, CookMode::kAllTiles);
    // Adds two tiles to the bundle that holds the first. A total of 3 shows that the bundle was
    // fetched and not started anew.
    cook_and_upload({2000, 38000, 6000, 40000}, CookMode::kMissingTiles);
    EXPECT_EQ(Stored().tiles, 3);
    cook_and_upload({0, 38000, 4000, 40000}, CookMode::kDeleteTiles);
    EXPECT_EQ(Stored().tiles, 1);
    // One tile is left by now, and removing it must leave nothing to read in the store.
    cook_and_upload({0, 38000, 6000, 40000}, CookMode::kDeleteTiles);
    EXPECT_EQ(Stored().tiles, 0);
  }
}

TEST_F(Cooking, ARasterIsJpegInsideAndPngOnItsEdge) {
  cache_.image = {"MIXED", 90};
  // The cache begins 1000 m left of the raster, which is 16 pixels. The width becomes 41000 m, or
  // 20.5 tiles, hence 21 columns.
  cache_.tiling.origin = {-1000, kSampleSide};
  CreateCache();
  ImageServer server;
  ImageCooker cooker;
  ASSERT_OK(server.Load(WriteSampleRaster(TestFolder() / "data")));
  ASSERT_OK(cooker.Init(folder_.Text(), server));
  ASSERT_OK(cooker.Update({.levels = {2}}, nullptr));

  EXPECT_EQ(cooker.TileCount(), 21 * 20);
  EXPECT_EQ(PixelAt(15, 40), kTransparentPixel);
  // Exact colours can be compared here because column 0 is on the edge and therefore PNG, which
  // loses nothing. Tile (5, 5) lies wholly inside and must be JPEG.
  EXPECT_EQ(PixelAt(16, 40), kRed);
  EXPECT_EQ(PixelAt(16, 600), MakePixel(0, 0, 255));
  std::string bytes;
  ASSERT_OK(Store(2).Read(5, 5, bytes));
  EXPECT_TRUE(IsJpeg(bytes));
}

}  // namespace
}  // namespace zandrel
