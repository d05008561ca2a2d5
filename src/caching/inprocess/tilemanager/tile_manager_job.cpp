/*
 * Cooks one block of tiles of a map service's cache and keeps the outcome for its caller. The
 * order is filled through the setters or Load; Execute then connects if need be, works out the
 * area from the tile ranges, the level and the area of interest, and hands it to a MapCooker.
 * Execute returns S_OK even when the cooking fails, so the outcome has to be read through
 * get_Result. Save and Load carry the order alone.
 */
#include "caching/inprocess/tilemanager/tile_manager_job.h"

#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/scheme/tile_grid.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"MapCacheTileManagerJob::Execute"};
constexpr int16_t kSavedTrue = -1;

// Cancelled when either the job or its host is.
class JobCancelTracker final : public ComObject<ITrackCancel> {
 public:
  JobCancelTracker(ITrackCancel* job, ITrackCancel* host) : job_(job), host_(host) {}
  bool Continue() override { return job_->Continue() && !IsCancelled(host_); }
  void Cancel() override { job_->Cancel(); }

 private:
  ITrackCancel* job_;
  ITrackCancel* host_;
};

// The empty text leaves `shape` as it is.
template <class Shape>
HRESULT ReadShape(IStream& stream, Shape& shape) {
  std::string text;
  JsonObject json;
  RETURN_IF_FAILED(AfStreamRead(stream, text));
  if (text.empty()) return S_OK;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  return FromJson(json, shape);
}

}  // namespace

void MapCacheTileManagerJob::PutColumnRange(int first, int last) {
  order_.tiles.first_column = first;
  order_.tiles.last_column = last;
}

void MapCacheTileManagerJob::PutRowRange(int first, int last) {
  order_.tiles.first_row = first;
  order_.tiles.last_row = last;
}

void MapCacheTileManagerJob::GetColumnRange(int& first, int& last) const {
  first = order_.tiles.first_column;
  last = order_.tiles.last_column;
}

void MapCacheTileManagerJob::GetRowRange(int& first, int& last) const {
  first = order_.tiles.first_row;
  last = order_.tiles.last_row;
}

HRESULT MapCacheTileManagerJob::put_Extent(const Envelope& extent) {
  // An empty extent means that none was set: get_Result leaves it out and Save writes the empty
  // text for it.
  if (extent.IsEmpty()) return Fail(E_INVALIDARG, "The extent of a block cannot be empty.");
  order_.extent = extent;
  return S_OK;
}

HRESULT MapCacheTileManagerJob::put_AreaOfInterest(const Geometry& area) {
  // The null shape is kept for a job without an area of interest, which cooks its whole block.
  if (area.IsNull()) return Fail(E_INVALIDARG, "The area of interest has no shape.");
  order_.area = area;
  return S_OK;
}

HRESULT MapCacheTileManagerJob::Connect() {
  // Dropped first, so a failed attempt leaves the job unconnected rather than tied to an earlier
  // server.
  ReleaseConnection();
  if (order_.machine.empty()) return Fail(E_BOUNDS, "The job names no server.");
  LiveMapService service;
  RETURN_IF_FAILED(service.Open(order_.machine, order_.service));
  service_ = std::move(service);
  return S_OK;
}

HRESULT MapCacheTileManagerJob::get_CancelTracker(ComPtr<ITrackCancel>& tracker) {
  if (!service_) return Fail(E_BOUNDS, "The job is not connected.");
  tracker = own_cancel_;
  return S_OK;
}

HRESULT MapCacheTileManagerJob::Execute(ITrackCancel* cancel) {
  const HRESULT hr =
      CatchExceptions([&] { return CookBlock(MakeComObject<JobCancelTracker>(own_cancel_.Get(), cancel).Get()); });
  status_ = SUCCEEDED(hr) ? TileJobResult::kSucceeded : TileJobResult::kFailed;
  // After a failure the connection stays, and the next Execute uses it again instead of calling
  // Connect.
  if (SUCCEEDED(hr)) ReleaseConnection();
  // E_ABORT is recorded as failed like the rest, but leaves no entry in the log.
  if (FAILED(hr) && hr != E_ABORT) kLog.LogErrorInfo("A block of tiles failed.", hr);
  return S_OK;
}

HRESULT MapCacheTileManagerJob::CookBlock(ITrackCancel* cancel) {
  // Reset first, so a run that fails or finds nothing to cook reports 0 tiles and not the count of
  // an earlier run.
  tile_count_ = 0;
  if (!service_) RETURN_IF_FAILED(Connect());
  MapCooker cooker;
  CookRequest request{.levels = {order_.level}, .mode = order_.mode, .layer = order_.layer};
  RETURN_IF_FAILED(service_->InitCooker(order_.data_frame, cooker));
  RETURN_IF_FAILED(AreaToCook(cooker.Cache().tiling, request.area));
  // An area of interest that misses the block leaves nothing to cook, which counts as success.
  if (request.area.IsEmpty()) return S_OK;
  // Only ever switched on: without the option the cooker keeps the setting it has after
  // InitCooker.
  if (order_.antialiasing) cooker.SetAntialiasing(true);
  RETURN_IF_FAILED(cooker.Update(request, cancel));
  tile_count_ = cooker.TileCount();
  return S_OK;
}

HRESULT MapCacheTileManagerJob::AreaToCook(const TileCacheInfo& tiling, Geometry& area) const {
  // Checked before lods is indexed. With 20 levels, 0 to 19 pass and 20 is refused.
  if (order_.level < 0 || order_.level >= std::ssize(tiling.lods)) {
    return Fail(E_INVALIDARG, "The cache has no level {}.", order_.level);
  }
  const Envelope block = TileGrid(tiling, tiling.lods[order_.level]).ExtentOf(order_.tiles);
  if (order_.area.IsNull()) {
    area = Geometry::FromEnvelope(block);
    return S_OK;
  }
  Geometry projected;
  // The block is in the coordinates of the tiling, so the area has to be projected to them before
  // it can be clipped.
  RETURN_IF_FAILED(Project(order_.area, tiling.spatial_reference, projected));
  return projected.Clip(block, area);
}

ThreadedJobResult MapCacheTileManagerJob::get_Result() const {
  ThreadedJobResult result{.work_count = tile_count_};
  if (!order_.extent.IsEmpty()) result.properties.Set(TileJobResult::kExtent, ToJson(order_.extent));
  result.properties.Set(TileJobResult::kResult, status_);
  result.properties.Set(TileJobResult::kLevel, order_.level);
  return result;
}

HRESULT MapCacheTileManagerJob::Save(IStream& stream) {
  const int16_t version = SaveVersionFor(stream);
  // Refused before the first write, so the stream gets nothing of a job it cannot hold.
  if (version < kSavedVersion) {
    return Fail(E_FAIL, "A tile job cannot be saved in a document of version {}.", stream.DocumentVersion());
  }
  RETURN_IF_FAILED(AfStreamWrite(stream, version));
  RETURN_IF_FAILED(AfStreamWrite(stream, order_.machine));
  RETURN_IF_FAILED(AfStreamWrite(stream, order_.service));
  const TileRange& tiles = order_.tiles;
  // Load reads these five in the same order. They carry no names, so a change here must be made
  // there too.
  for (const int32_t number : {tiles.first_column, tiles.last_column, tiles.first_row, tiles.last_row, order_.level}) {
    RETURN_IF_FAILED(AfStreamWrite(stream, number));
  }
  RETURN_IF_FAILED(AfStreamWrite<int16_t>(stream, order_.antialiasing ? kSavedTrue : 0));
  RETURN_IF_FAILED(AfStreamWrite(stream, static_cast<int32_t>(order_.mode)));
  RETURN_IF_FAILED(AfStreamWrite(stream, order_.data_frame));
  RETURN_IF_FAILED(AfStreamWrite(stream, order_.layer));
  RETURN_IF_FAILED(AfStreamWrite(stream, order_.extent.IsEmpty() ? "" : ToJson(order_.extent).ToString()));
  return AfStreamWrite(stream, order_.area.IsNull() ? "" : ToJson(order_.area).ToString());
}

HRESULT MapCacheTileManagerJob::Load(IStream& stream) {
  // Read into a fresh order, so a stream that fails halfway leaves the job as it was.
  Order order;
  int16_t antialiasing = 0;
  int32_t mode = 0;
  RETURN_IF_FAILED(ReadVersion(stream));
  RETURN_IF_FAILED(AfStreamRead(stream, order.machine));
  RETURN_IF_FAILED(AfStreamRead(stream, order.service));
  TileRange& tiles = order.tiles;
  for (int32_t* number : {&tiles.first_column, &tiles.last_column, &tiles.first_row, &tiles.last_row, &order.level}) {
    RETURN_IF_FAILED(AfStreamRead(stream, *number));
  }
  RETURN_IF_FAILED(AfStreamRead(stream, antialiasing));
  RETURN_IF_FAILED(AfStreamRead(stream, mode));
  RETURN_IF_FAILED(AfStreamRead(stream, order.data_frame));
  RETURN_IF_FAILED(AfStreamRead(stream, order.layer));
  RETURN_IF_FAILED(ReadShape(stream, order.extent));
  RETURN_IF_FAILED(ReadShape(stream, order.area));

  order.antialiasing = antialiasing != 0;
  order.mode = static_cast<CookMode>(mode);
  // The cast takes any number, so the range is checked before the order is accepted.
  if (order.mode < CookMode::kMissingTiles || order.mode > CookMode::kDeleteTiles) {
    return Fail(E_FAIL, "The saved job has the unknown update mode {}.", mode);
  }
  order_ = std::move(order);
  // The connection may belong to another server or service than the one just loaded.
  ReleaseConnection();
  return S_OK;
}

}  // namespace zandrel
