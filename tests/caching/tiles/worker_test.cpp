#include <map>
#include <mutex>
#include <set>

#include "caching/tiles/manage_tiles_worker.h"
#include "caching/tiles/tile_run.h"
#include "caching/tiles/worker/input_staging.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/cache_job_support.h"
#include "platform/cooking/core_lender.h"
#include "platform/framework/files/zip.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using WorkerTest = ManageTilesTest;

TEST_F(WorkerTest, KeepsItsMapUntilItCanNoLongerBeUsed) {
  const FileSystemPath map = WriteSampleMap(TestFolder());
  ASSERT_OK(WriteCacheSchema(TestFolder() / "cache/Layers", cache_));
  const auto worker = ComPtr<IGPFunction>::Adopt(new GPServerCachingManageMapCacheTilesWorker(nullptr));
  const auto run = [&](const std::string& document) {
    ToolRun job(worker);
    IgnoreFailure(job.SetInOrder({document, "Layers", 500000.0, (TestFolder() / "cache").Text()}));
    if (SUCCEEDED(job.Execute())) return ToText(job.Outputs().front());
    return Outcome{.messages = job.Messages().All()}.Text();
  };

  const std::string document =
      JsonObject{{"type", "mapserver"}, {"properties", JsonObject{{"filePath", map.Text()}}}}.ToString();
  EXPECT_EQ(run(document), "16");
  EXPECT_EQ(run(document), "0");
  ASSERT_OK(map.Delete());
  EXPECT_THAT(run(document), HasSubstr("\nThe service's map cannot be opened"));
  EXPECT_THAT(run(document), HasSubstr("\nTilesWorker: Output failure, error string = The service's map cannot be"));
  EXPECT_THAT(run("{}"), HasSubstr(MessageText(Message::kInvalidServiceDescription)));
  EXPECT_THAT(run("{"), HasSubstr(MessageText(Message::kInvalidServiceDescription)));
}

// A unit without its use_local_cache_dir is none that the master made: it cooks nothing.
TEST_F(WorkerTest, AUnitWithoutItsLocalCacheFlagIsRefused) {
  const FileSystemPath map = WriteSampleMap(TestFolder());
  ASSERT_OK(WriteCacheSchema(TestFolder() / "cache/Layers", cache_));
  const auto worker = ComPtr<IGPFunction>::Adopt(new GPServerCachingManageMapCacheTilesWorker(nullptr));
  const std::string document =
      JsonObject{{"type", "mapserver"}, {"properties", JsonObject{{"filePath", map.Text()}}}}.ToString();
  const std::vector<GPData> inputs{document, "Layers", 500000.0, (TestFolder() / "cache").Text()};

  ToolRun unflagged(worker);
  ASSERT_OK(unflagged.SetInOrder(inputs));
  ASSERT_OK(unflagged.Validate());
  SetValue(unflagged.Values(), 5, {});
  EXPECT_EQ(worker->Execute(unflagged.Values(), nullptr, unflagged.Environment(), unflagged.Messages()), E_FAIL);

  ToolRun flagged(worker);
  ASSERT_OK(flagged.SetInOrder(inputs));
  ASSERT_OK(flagged.Execute());
  EXPECT_EQ(ToText(flagged.Outputs().front()), "16");
}

// Never cancels, and notes which threads asked.
class ThreadsThatAsk final : public ComObject<ITrackCancel> {
 public:
  bool Continue() override {
    const std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    return true;
  }
  void Cancel() override {}

  size_t Count() {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

TEST_F(WorkerTest, DrawsOnTheCoresThatOtherWorkersLeaveFreeAndStoresWhatOneThreadWould) {
  StartServer();
  // One bundle of 13 by 13 tiles, drawn in four blocks.
  cache_.tiling.tile_width = cache_.tiling.tile_height = 256;
  cache_.tiling.SetResolutions({12.5});
  cache_.storage.packet_size = 128;
  const double scale = cache_.tiling.lods[0].scale;
  const FileSystemPath cache = TestFolder() / "cache";
  const FileSystemPath level = cache / "Layers/_alllayers/L00";
  const std::string document =
      JsonObject{{"type", "mapserver"}, {"properties", JsonObject{{"filePath", WriteSampleMap(TestFolder()).Text()}}}}
          .ToString();
  const auto worker = ComPtr<IGPFunction>::Adopt(new GPServerCachingManageMapCacheTilesWorker(nullptr));

  // Other workers hold all of the machine's cores but so many.
  const auto cook_with_free_cores = [&](size_t free, std::map<std::string, std::string>& bundle) {
    const std::shared_ptr<CoreLender> slots = MakeCoreSlots(GetServerEnvironment()->root / "cores");
    std::vector<std::unique_ptr<CoreLoan>> others;
    while (std::unique_ptr<CoreLoan> loan = slots->TryBorrow()) others.push_back(std::move(loan));
    ASSERT_GT(others.size(), free);
    others.resize(others.size() - free);

    ASSERT_OK(cache.DeleteTree());
    ASSERT_OK(WriteCacheSchema(cache / "Layers", cache_));
    const auto asking = MakeComObject<ThreadsThatAsk>();
    ToolRun job(worker);
    ASSERT_OK(job.SetInOrder({document, "Layers", scale, cache.Text()}));
    ASSERT_OK(job.Execute(asking.Get())) << Outcome{.messages = job.Messages().All()}.Text();
    EXPECT_EQ(ToText(job.Outputs().front()), "169");
    EXPECT_EQ(asking->Count(), std::max<size_t>(free, 1));
    TileTotals stored;
    ASSERT_OK(TileStore(level, cache_).Measure({0, 0, 12, 12}, stored));
    EXPECT_EQ(stored.tiles, 169);

    std::vector<FileSystemPath> files;
    ASSERT_OK(level.List(files));
    for (const FileSystemPath& file : files) ASSERT_OK(file.Read(bundle[file.FileName()]));
  };
  std::map<std::string, std::string> bundles[2];
  cook_with_free_cores(0, bundles[0]);
  cook_with_free_cores(3, bundles[1]);
  EXPECT_EQ(bundles[0].size(), 1U);
  EXPECT_TRUE(bundles[0] == bundles[1]);
}

class InputStagingTest : public ManageTilesTest {
 protected:
  void SetUp() override {
    StartServer();
    ASSERT_OK(ZandrelHelper::GetServerInputDirectory(input_));
  }

  JsonObject Document(const std::string& service_id) const {
    return {{"type", "ImageServer"},
            {"isTarrowind", true},
            {"RemoveSDandSchemaFiles", true},
            {"properties", JsonObject{{"serviceId", service_id}}},
            {"tileInfo", JSONSerializerCarto::QueryJSONTileCacheInfo(cache_.tiling, cache_.image)},
            {"cacheStorageInfo", JSONSerializerCarto::QueryJSONCacheStorageInfo(cache_.storage)},
            {"fullExtent", ToJson(cache_.extent)}};
  }

  FileSystemPath input_;
  FileSystemPath staged_;
};

TEST_F(InputStagingTest, WaitsForTheJobThatHoldsTheLock) {
  ASSERT_OK((input_ / "id").CreateDirectories());
  ZandrelHelper::LockFile lock;
  ASSERT_OK(ZandrelHelper::AcquireLockFile(lock, input_ / "id/msdAndSchemaFiles.lock"));
  clock_.on_wait = [&](Duration) {
    if (clock_.waits.size() < 2) return false;
    EXPECT_OK(WriteCacheSchema(input_ / "id/Frame", cache_));
    lock.Release();
    return true;
  };
  clock_.waits.clear();
  EXPECT_OK(InitTarrowindInputFolder(Document("id"), "Frame", staged_));
  EXPECT_THAT(clock_.waits, ElementsAre(400ms, 400ms));

  EXPECT_EQ(RemoveSDandSchemaFiles(Document("id"), "Frame"), S_OK);
  EXPECT_FALSE(staged_.Exists());
}

TEST_F(InputStagingTest, FetchesAMissingMapFromItsUpload) {
  ZipWriter zip;
  std::string upload_id;
  ASSERT_OK(zip.Open(TestFolder() / "input.zip"));
  ASSERT_OK(zip.Add("maps/roads.msd", "map"));
  ASSERT_OK(zip.Commit());
  ASSERT_OK(server_->Admin().Upload(TestFolder() / "input.zip", upload_id));

  JsonObject document = Document("id");
  document.Set("type", "MapServer");
  document["properties"].Members().Set("filePath", (input_ / "id/maps/roads.msd").Text());
  EXPECT_TRUE(FAILED(InitTarrowindInputFolder(document, "Frame", staged_)));
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to get upload item with itemId: "));

  document.Set("uploadItemID", upload_id);
  ASSERT_OK(InitTarrowindInputFolder(document, "Frame", staged_));
  EXPECT_EQ(ReadTestFile(staged_ / "maps/roads.msd"), "map");
  EXPECT_TRUE((staged_ / "Frame/conf.cdi").Exists());
}

TEST_F(InputStagingTest, StaysInsideTheInputFolder) {
  const std::pair<const char*, const char*> cases[] = {{"..", "Frame"}, {".", "Frame"}, {"id", "../../Frame"}};
  for (const auto& [service_id, data_frame] : cases) {
    SCOPED_TRACE(service_id);
    EXPECT_TRUE(FAILED(InitTarrowindInputFolder(Document(service_id), data_frame, staged_)));
    EXPECT_TRUE(FAILED(RemoveSDandSchemaFiles(Document(service_id), data_frame)));
  }
  EXPECT_TRUE(input_.IsDirectory());
}

}  // namespace
}  // namespace zandrel
