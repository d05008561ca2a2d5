#include "caching/tiles/manage_tiles_worker.h"
#include "caching/tiles/tile_run.h"
#include "caching/tiles/worker/input_staging.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/cache_job_support.h"
#include "platform/framework/files/zip.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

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
