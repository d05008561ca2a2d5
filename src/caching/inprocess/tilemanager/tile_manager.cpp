/*
 * Splits the tiles of the chosen levels into square blocks and hands them out as jobs, one for
 * each call of Next. Init reads the cache and the area, rewinds the position and runs the jobs
 * with this object as their source. The position is kept in `level_position_` and `next_block_`,
 * so NextBlock resumes where the last call stopped. Results go to a handler that writes failures
 * into a log, which Init searches at the end.
 */
#include "caching/inprocess/tilemanager/tile_manager.h"

#include <algorithm>

#include "caching/inprocess/tilemanager/job_result_handler.h"
#include "caching/inprocess/tilemanager/tile_manager_job.h"
#include "platform/com/activation.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/scheme/estimates.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

// From one pixel inside the corner of the block's first tile to the corner of its last one.
Envelope ReportedExtent(const TileGrid& grid, const TileRange& block) {
  const Envelope first = grid.ExtentOf(block.first_row, block.first_column);
  const Envelope last = grid.ExtentOf(block.last_row, block.last_column);
  const double left = first.xmin + grid.Resolution();
  const double top = first.ymax - grid.Resolution();
  // With a resolution of 1, a first tile from (0, 0) to (512, 512) and a last one from (512, -512)
  // to (1024, 0), this gives x from 1 to 512 and y from 0 to 511. For a block of one tile, min and
  // max stop the envelope from turning inside out: it shrinks to the point (1, 511).
  return {left, std::min(top, last.ymax), std::max(left, last.xmin), top, first.spatial_reference};
}

}  // namespace

HRESULT MapCacheTileManager::Init(std::string layer, std::vector<int> levels, const Geometry& area,
                                  CookMode update_mode, int thread_count, ITrackCancel* cancel,
                                  IGPMessages* failure_log) {
  return CatchExceptions([&] {
    // Without a machine and a service, the cache and extent of an earlier call stay in use. If
    // there was none, Reset fails on the empty extent.
    if (!machine_.empty() && !service_.empty()) RETURN_IF_FAILED(ReadCacheAndArea(area));
    layer_ = std::move(layer);
    levels_ = std::move(levels);
    update_mode_ = update_mode;
    RETURN_IF_FAILED(Reset());

    const ComPtr<IGPMessages> log = failure_log ? failure_log : NewGPMessages();
    // A caller's log may already hold failures of another run. With 2 messages in it, the search
    // below starts at index 2.
    const int earlier_messages = log->Count();
    RETURN_IF_FAILED(RunJobs(thread_count, cancel, *log));
    const std::vector<GPMessage> told = log->All();
    const auto failure = std::find_if(told.begin() + earlier_messages, told.end(), [](const GPMessage& message) {
      return Contains(message.text, TileJobResult::kFailureText);
    });
    // The run itself can succeed although blocks failed, so the first failure in the log becomes
    // the result.
    return failure == told.end() ? S_OK : Fail(E_FAIL, "{}", failure->text);
  });
}

HRESULT MapCacheTileManager::ReadCacheAndArea(const Geometry& area) {
  LiveMapService service;
  const MapServerInfo* frame = nullptr;
  RETURN_IF_FAILED(service.Open(machine_, service_));
  RETURN_IF_FAILED(service.Server().GetServerInfo(data_frame_, frame));
  const std::optional<CacheInfo> cache = service.FindCache(*frame);
  if (!cache) return Fail(E_FAIL, "The data frame '{}' has no cache.", frame->map.name);
  cache_ = *cache;

  const SpatialReference& reference = cache_.tiling.spatial_reference;
  // Cleared so that a shape from an earlier call does not filter this run. It stays null for a
  // missing area or an envelope, where `extent_` alone describes what to cook.
  area_of_interest_ = {};
  if (area.IsNull()) return Project(frame->map.full_extent, reference, extent_);
  if (area.Type() == GeometryType::kEnvelope) return Project(area.Extent(), reference, extent_);
  RETURN_IF_FAILED(Project(area, reference, area_of_interest_));
  extent_ = area_of_interest_.Extent();
  return area_of_interest_.IsEmpty() ? Fail(E_FAIL, "The area of interest is empty.") : S_OK;
}

HRESULT MapCacheTileManager::RunJobs(int thread_count, ITrackCancel* cancel, IGPMessages& failure_log) {
  ComPtr<IMapCacheTileManagerJobResultHandler> handler;
  RETURN_IF_FAILED(AfCreateInstance(MapCacheTileManagerJobResultHandler::kClass.clsid, handler));
  handler->put_FailureLog(&failure_log);

  ThreadedJobRun run{.thread_count = thread_count, .cancel = cancel};
  RETURN_IF_FAILED(
      CacheUtils::EstimateCacheTileCount(cache_.tiling, extent_, area_of_interest_, levels_, run.total_work));
  return RunThreadedJobs(*this, *QueryAs<IThreadedJobResultHandler>(handler.Get()), run);
}

HRESULT MapCacheTileManager::Reset() {
  if (extent_.IsEmpty())
    return Fail(E_UNEXPECTED, "There is no extent to cook. Name the server and the service first.");
  level_position_ = 0;
  next_block_ = 0;
  return S_OK;
}

// E_FAIL tells the caller that no jobs are left, and `job` is then null.
HRESULT MapCacheTileManager::Next(ComPtr<IThreadedJob>& job) {
  job = nullptr;
  int level = 0;
  TileRange block;
  HRESULT hr = NextBlock(level, block);
  if (hr == S_FALSE) return E_FAIL;
  if (SUCCEEDED(hr)) hr = MakeJob(level, block, job);
  return hr == E_FAIL ? E_UNEXPECTED : hr;  // E_FAIL would pass for the end.
}

HRESULT MapCacheTileManager::NextBlock(int& level, TileRange& block) {
  const int size = cache_.storage.BundleSize();
  for (; level_position_ < levels_.size(); ++level_position_, next_block_ = 0) {
    level = levels_[level_position_];
    // The position does not move on, so another call meets the same level and fails again.
    if (level < 0 || level >= std::ssize(cache_.tiling.lods)) {
      return Fail(E_INVALIDARG, "The cache has no level {}.", level);
    }
    const TileGrid grid(cache_.tiling, cache_.tiling.lods[level]);
    // Counted in blocks, not tiles. The range covers the whole extent, so blocks outside an
    // irregular area are sorted out one by one below.
    const TileRange blocks = grid.RangeOf(extent_).InBlocks(size);
    while (next_block_ < blocks.Count()) {
      // Blocks are numbered row by row: with 4 columns, number 6 is one row down and two columns
      // across. Multiplying by `size` gives the block's first tile, so with a size of 128, block
      // row 2 starts at tile row 256.
      const int row = blocks.first_row + static_cast<int>(next_block_ / blocks.Columns());
      const int column = blocks.first_column + static_cast<int>(next_block_ % blocks.Columns());
      // Advanced before the block is tested or returned, so that neither a skipped block nor a
      // delivered one comes up again.
      ++next_block_;
      block = TileRange::BlockAt(row * size, column * size, size);
      bool is_apart = false;
      if (!area_of_interest_.IsNull()) {
        RETURN_IF_FAILED(area_of_interest_.Disjoint(Geometry::FromEnvelope(grid.ExtentOf(block)), is_apart));
      }
      if (!is_apart) return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT MapCacheTileManager::MakeJob(int level, const TileRange& block, ComPtr<IThreadedJob>& job) const {
  ComPtr<IMapCacheTileManagerJob> order;
  RETURN_IF_FAILED(AfCreateInstance(MapCacheTileManagerJob::kClass.clsid, order));
  order->put_Level(level);
  order->PutColumnRange(block.first_column, block.last_column);
  order->PutRowRange(block.first_row, block.last_row);
  // An empty name stands for the whole map. Spaces become underscores, so "Main Roads" is passed
  // as "Main_Roads".
  order->put_LayerName(layer_.empty() ? CacheUtils::kAllLayersFolder : ReplaceAll(layer_, " ", "_"));
  order->put_CookerOption(antialiasing_);
  order->put_DataFrameName(data_frame_);
  order->put_UpdateMode(update_mode_);
  if (!area_of_interest_.IsNull()) RETURN_IF_FAILED(order->put_AreaOfInterest(area_of_interest_));
  RETURN_IF_FAILED(order->put_Extent(ReportedExtent(TileGrid(cache_.tiling, cache_.tiling.lods[level]), block)));

  // The same object seen through another interface, so the machine and service names end up in the
  // job that is returned.
  const auto server_job = QueryAs<IServerThreadedJob>(order.Get());
  server_job->put_MachineName(machine_);
  server_job->put_ServiceName(service_);
  job = QueryAs<IThreadedJob>(order.Get());
  return S_OK;
}

}  // namespace zandrel
