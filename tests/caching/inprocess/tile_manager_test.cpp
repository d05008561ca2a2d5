/*
 * Cooks tiles into a small cache on disk through the tile manager and compares the files, jobs and
 * messages that result. The fixture writes an empty cache and sets names on a manager; Init then
 * cooks, and Jobs and Blocks read back how the manager split the work. Later tests load a job and
 * a result handler straight from bytes, without a manager. Calls within a test share one cache
 * folder and one log, so their order matters.
 */
#include "caching/inprocess/tilemanager/tile_manager.h"

#include <limits>

#include "caching/inprocess/tilemanager/job_result_handler.h"
#include "caching/inprocess/tilemanager/tile_manager_job.h"
#include "cooking_site.h"
#include "platform/com/activation.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::IsEmpty;

class TileManager : public CookingSite {
 protected:
  TileManager() {
    WriteEmptyCache();
    EXPECT_OK(AfCreateInstance(MapCacheTileManager::kClass.clsid, manager_));
    manager_->put_MachineName("localhost");
    manager_->put_ServiceName(kService);
    manager_->put_DataFrameName("Layers");
  }

  // The fixed 3 is the number of threads. An empty layer with the default area means the whole
  // map, and the result is handed back unchecked because several tests expect a failure.
  HRESULT Init(std::string layer, std::vector<int> levels, const Geometry& area = {}, ITrackCancel* cancel = nullptr) {
    return manager_->Init(std::move(layer), std::move(levels), area, CookMode::kAllTiles, 3, cancel, log_.Get());
  }

  std::vector<ComPtr<IMapCacheTileManagerJob>> Jobs() const {
    const auto enumeration = QueryAs<IEnumThreadedJobs>(manager_.Get());
    // The enumeration keeps its place between calls, so a second call in a test would otherwise
    // start where the last one ended.
    EXPECT_OK(enumeration->Reset());
    std::vector<ComPtr<IMapCacheTileManagerJob>> jobs;
    for (ComPtr<IThreadedJob> job; enumeration->Next(job) == S_OK;) {
      jobs.push_back(QueryAs<IMapCacheTileManagerJob>(job.Get()));
    }
    return jobs;
  }

  // Level, first row and first column.
  std::vector<std::tuple<int, int, int>> Blocks() const {
    std::vector<std::tuple<int, int, int>> blocks;
    for (const auto& job : Jobs()) {
      TileRange range;
      job->GetRowRange(range.first_row, range.last_row);
      job->GetColumnRange(range.first_column, range.last_column);
      blocks.emplace_back(job->get_Level(), range.first_row, range.first_column);
    }
    return blocks;
  }

  ComPtr<IMapCacheTileManager> manager_;
  ComPtr<IGPMessages> log_ = NewGPMessages();
};

TEST_F(TileManager, CooksWholeBundlesLevelByLevel) {
  ASSERT_OK(Init("", {1, 0}));
  EXPECT_EQ(ReadTiles(CacheFolder()).size(), 5U * 16);
  // Blocks come in the order of the levels asked for, then by row and column. A block spans 4 x 4
  // tiles, so the 8 x 8 tiles of level 1 make four blocks and the 16 of level 0 make one: 64 + 16
  // = 80 tiles.
  EXPECT_THAT(Blocks(), ElementsAre(FieldsAre(1, 0, 0), FieldsAre(1, 0, 4), FieldsAre(1, 4, 0), FieldsAre(1, 4, 4),
                                    FieldsAre(0, 0, 0)));
  EXPECT_EQ(Jobs()[0]->get_LayerName(), "_alllayers");
}

TEST_F(TileManager, KeepsToAPolygonAndFindsALayerWithBlanks) {
  const FileSystemPath path = Configuration().Property("filePath");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(path, document));
  document.maps[0].layers[2].name = "Land parcels";
  ASSERT_OK(document.Save(path));

  // The north-western half, a little short of the diagonal: 7 + 6 + ... + 1 tiles.
  const Geometry triangle =
      Geometry::FromRing({{0, 6000}, {0, 40000}, {34000, 40000}}, SpatialReference::WebMercator());
  ASSERT_OK(Init("Land parcels", {1}, triangle));
  // A tile of level 1 is 5000 units wide and the long side is y = x + 6000, so the tile in row r
  // and column c is met when 5000 * (r + c) < 34000, that is r + c <= 6. In the block at (4, 4)
  // the sum starts at 8, so it gets no job.
  EXPECT_THAT(Blocks(), ElementsAre(FieldsAre(1, 0, 0), FieldsAre(1, 0, 4), FieldsAre(1, 4, 0)));
  EXPECT_EQ(ReadTiles(CacheFolder(), "Land_parcels").size(), 28U);
}

TEST_F(TileManager, ReportsFailedBlocksOfThisRunOnly) {
  const Geometry north = Geometry::FromEnvelope({0, 30000, 40000, 40000});
  EXPECT_EQ(Init("Rivers", {1}, north), E_FAIL);
  std::vector<std::string> texts;
  for (const GPMessage& message : log_->All()) texts.push_back(message.text);
  // The blocks run on several threads, so the order of the two messages is not fixed.
  EXPECT_THAT(
      texts,
      ::testing::UnorderedElementsAre(
          "Failed to manage tiles for the extent (100.000000, 25000.000000, 15000.000000, 39900.000000) at level 1",
          "Failed to manage tiles for the extent (20100.000000, 25000.000000, 35000.000000, 39900.000000) at level 1"));
  // The same manager and log serve again, so the two failures before must not count against this
  // run.
  EXPECT_OK(Init("Roads", {1}, north));
}

TEST_F(TileManager, RefusesWhatItCannotDo) {
  const ComPtr<CancelTracker> cancelled = MakeComObject<CancelTracker>();
  cancelled->Cancel();
  EXPECT_EQ(Init("", {0}, {}, cancelled.Get()), E_ABORT);
  EXPECT_EQ(Init("", {7}), E_INVALIDARG);
  EXPECT_THAT(ReadTiles(CacheFolder()), IsEmpty());
  ASSERT_OK(CacheFolder().DeleteTree());
  EXPECT_EQ(Init("", {0}), E_FAIL);
}

TEST_F(TileManager, AJobThatWasSavedAndLoadedCooksTheSameTiles) {
  // The square meets columns 4 and 5 and rows 6 and 7 of level 1. These four tiles lie in one
  // block, so the first job holds all the work.
  ASSERT_OK(Init("", {1}, Geometry::FromRing({{21000, 1000}, {21000, 9000}, {29000, 9000}, {29000, 1000}})));
  const Tiles expected = ReadTiles(CacheFolder());
  ASSERT_EQ(expected.size(), 4U);
  ASSERT_OK(CacheUtils::GetLevelFolder(CacheFolder(), 1).DeleteTree());

  const ComPtr<IMapCacheTileManagerJob> original = Jobs().at(0);
  const ComPtr<IStream> stream = CreateMemoryStream();
  ComPtr<IThreadedJob> job;
  ASSERT_OK(SaveObject(original.Get(), *stream));
  ASSERT_OK(stream->Seek(0));
  ASSERT_OK(LoadObject(*stream, job));
  ASSERT_OK(job->Execute(nullptr));
  EXPECT_EQ(job->get_Result().work_count, 4);
  EXPECT_EQ(job->get_Result().properties["Result"].Text(), "Succeeded");
  EXPECT_TRUE(ReadTiles(CacheFolder()) == expected);

  // A cancelled job still returns success from Execute; the failure stands in the result's
  // properties.
  job->Cancel();
  ASSERT_OK(job->Execute(nullptr));
  EXPECT_EQ(job->get_Result().properties["Result"].Text(), "Failed");
}

// What a host of threaded jobs gives these classes: the names of the service, its data frame and layer, levels and a
// count of threads, and the saved jobs and result handlers that it loads. Each bad value fails with a reason, and makes
// no tile anywhere.
std::vector<std::string> BadTexts() {
  std::string megabyte;
  while (megabyte.size() < (1U << 20)) megabyte += "Nothing in here is what any host gives. ";
  return {"", R"({"a": [1,)", R"([1, {"a": null}])", "-1", "99999999999999999999999", "../../x", megabyte};
}

class TileManagerSweep : public TileManager {
 protected:
  void ExpectRefused(HRESULT hr, const std::string& what) const {
    EXPECT_TRUE(FAILED(hr)) << what;
    EXPECT_THAT(GetErrorDescription(), ::testing::Not(IsEmpty())) << what;
    EXPECT_EQ(ReadTiles(CacheFolder()).size(), 0U) << what;
    // Clearing the folder keeps tiles that slip through for one value from failing the next one as
    // well.
    ASSERT_OK(CacheUtils::GetLevelFolder(CacheFolder(), 1).DeleteTree());
  }
};

TEST_F(TileManagerSweep, RefusesBadNamesLevelsAndThreadCounts) {
  // An empty data frame is the first one, and an empty layer the whole map.
  for (const std::string& bad : BadTexts()) {
    const std::string what = bad.substr(0, 40);
    // Each round takes a new manager with three good names and spoils one of them, so that a
    // refusal can be put down to that name.
    for (const auto& [name, put] : {std::pair{"machine", &IMapCacheTileManager::put_MachineName},
                                    {"service", &IMapCacheTileManager::put_ServiceName},
                                    {"data frame", &IMapCacheTileManager::put_DataFrameName}}) {
      // One side is made a std::string because comparing two const char* would compare addresses.
      if (bad.empty() && name == std::string("data frame")) continue;
      ComPtr<IMapCacheTileManager> manager;
      ASSERT_OK(AfCreateInstance(MapCacheTileManager::kClass.clsid, manager));
      manager->put_MachineName("localhost");
      manager->put_ServiceName(kService);
      manager->put_DataFrameName("Layers");
      ((*manager).*put)(bad);
      ExpectRefused(manager->Init("", {1}, {}, CookMode::kAllTiles, 2, nullptr, log_.Get()), name + (" " + what));
    }
    if (!bad.empty()) ExpectRefused(Init(bad, {1}), "layer " + what);
  }
  for (const int level : {-1, 2, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    ExpectRefused(Init("", {level}), "level " + std::to_string(level));
  }
  for (const int threads : {0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    ExpectRefused(manager_->Init("", {1}, {}, CookMode::kAllTiles, threads, nullptr, log_.Get()),
                  "threads " + std::to_string(threads));
  }
}

TEST(TileManagerSweepOfSavedForms, RefusesWhatNoJobOrHandlerSaved) {
  ASSERT_OK(LoadToolLibrary());
  std::vector<std::string> streams = BadTexts();
  // The length is given because the second byte is zero, where a std::string made from the bare
  // literal would end.
  streams.push_back(std::string("\1\0\377\377\377\177", 6));  // A version, then a text of 2 GB.
  for (const std::string& bytes : streams) {
    const std::string what = bytes.substr(0, 40);
    EXPECT_TRUE(FAILED(MakeComObject<MapCacheTileManagerJob>(nullptr)->Load(*CreateMemoryStream(bytes)))) << what;
    const auto handler = MakeComObject<MapCacheTileManagerJobResultHandler>(nullptr);
    EXPECT_TRUE(FAILED(handler->Load(*CreateMemoryStream(bytes)))) << what;
  }
}

TEST(TileManagerJob, HasAVersionedSavedForm) {
  const auto job = MakeComObject<MapCacheTileManagerJob>(nullptr);
  job->put_MachineName("m");
  job->PutColumnRange(4, 7);
  job->PutRowRange(8, 11);
  job->put_Level(3);
  job->put_CookerOption(true);
  job->put_UpdateMode(CookMode::kAllTiles);
  using namespace std::string_literals;
  // The suffix s keeps the zero bytes. Numbers are little-endian and the escapes octal, so \10 is
  // 8 and \13 is 11. After the two-byte version come texts, each a four-byte length and its
  // characters, then columns, rows and level, then true as two bytes of ones and the update mode.
  const std::string expected = "\1\0"s + "\1\0\0\0m\0\0\0\0"s + "\4\0\0\0\7\0\0\0\10\0\0\0\13\0\0\0\3\0\0\0"s +
                               "\377\377\1\0\0\0"s + std::string(16, '\0');
  std::string saved;
  const ComPtr<IStream> stream = CreateMemoryStream();
  ASSERT_OK(job->Save(*stream));
  ASSERT_OK(ReadWholeStream(*stream, saved));
  EXPECT_EQ(saved, expected);

  const ComPtr<IStream> old_document = CreateMemoryStream({}, 3);
  EXPECT_EQ(job->Save(*old_document), E_FAIL);
  EXPECT_EQ(old_document->Size(), 0U);
  EXPECT_EQ(job->Load(*CreateMemoryStream('\2' + expected.substr(1))), E_FAIL);
  // The version takes 2 bytes, the texts 9 and the columns 8, so 20 bytes break off inside the
  // first row. The failed load leaves the level as it was.
  EXPECT_TRUE(FAILED(job->Load(*CreateMemoryStream(expected.substr(0, 20)))));
  EXPECT_EQ(job->get_Level(), 3);
}

TEST(TileManagerResultHandler, PassesOverOddResultsAndIsClonedWithItsLog) {
  ASSERT_OK(LoadToolLibrary());
  const auto handler = MakeComObject<MapCacheTileManagerJobResultHandler>(nullptr);
  // The handler must hold its own reference, since the temporary pointer lets go of the log at the
  // end of this statement.
  handler->put_FailureLog(NewGPMessages().Get());
  handler->put_Name("night run");
  handler->put_Properties({{"size", 3}});
  const ThreadedJobResult without_extent{.properties = {{"Extent", "none"}, {"Result", "Failed"}}};
  EXPECT_EQ(handler->ProcessResult(nullptr), E_INVALIDARG);
  EXPECT_EQ(handler->ProcessResult(&without_extent), S_FALSE);
  // The clone's log is later found to hold this entry alone, which also shows that the odd result
  // above logged nothing.
  handler->get_FailureLog()->AddError(7, "earlier");

  ComPtr<IClone> clone;
  ASSERT_OK(handler->Clone(clone));
  const auto copy = QueryAs<IMapCacheTileManagerJobResultHandler>(clone.Get());
  EXPECT_EQ(copy->get_Name(), "night run");
  EXPECT_THAT(copy->get_FailureLog()->All(), ElementsAre(FieldsAre(GPMessageType::kError, 7, "earlier", std::nullopt)));
  EXPECT_EQ(QueryAs<IThreadedJobResultHandler>(clone.Get())->get_Properties()["size"].AsInt(), 3);
}

}  // namespace
}  // namespace zandrel
