#include "platform/stocktools/raster/chain_writer.h"

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "platform/com/error_info.h"
#include "platform/stocktools/raster/function_chain.h"

namespace zandrel {
namespace {

constexpr double kStoredNoData = -3.4028234663852886e38;
// The cells of a band of rows that a thread computes at once: some 100 MB of its inputs and outputs.
constexpr int64_t kCellsAtOnce = 2 << 20;
constexpr int kMostThreads = 4;

// A band of rows, computed on a thread of its own, with the error that its failure left there.
struct ComputedBand {
  HRESULT hr = S_OK;
  Cells cells;
  std::optional<ErrorInfo> error;
};

ComputedBand ComputeBand(const FunctionChain& chain, const CellGrid& grid, int first, int count) {
  ComputedBand band;
  band.hr = CatchExceptions([&] { return ComputeChainRows(chain, grid, first, count, band.cells); });
  if (FAILED(band.hr)) band.error = GetErrorInfo();
  return band;
}

// The rows from `first`, `count` of them, into a raster at `target`: a band at a time on each of `threads` threads,
// and written in order while the next are computed, so that at most one band more than that is held.
HRESULT WriteRowsOf(const FunctionChain& chain, const CellGrid& grid, int first, int count,
                    const FileSystemPath& target, RasterLayout layout, int threads, ITrackCancel* cancel) {
  const CellGrid written = grid.Rows(first, count);
  int rows = static_cast<int>(std::clamp<int64_t>(kCellsAtOnce / grid.width, 1, count));
  // Bands of whole rows of tiles, when they are that tall, so that a writer can compress each band's tiles.
  if (rows > RasterWriter::kBlockSide) rows -= rows % RasterWriter::kBlockSide;
  RasterWriter writer;
  std::deque<std::future<ComputedBand>> computing;
  int next = 0;
  const auto compute_more = [&] {
    for (; next < count && std::ssize(computing) < threads; next += rows) {
      computing.push_back(std::async(std::launch::async, ComputeBand, std::cref(chain), std::cref(grid), first + next,
                                     std::min(rows, count - next)));
    }
  };
  for (int top = 0; top < count; top += rows) {
    if (cancel && !cancel->Continue()) return Fail(E_ABORT, "The raster part was cancelled.");
    compute_more();
    ComputedBand band = computing.front().get();
    computing.pop_front();
    if (FAILED(band.hr)) {
      SetErrorInfo(std::move(band.error));
      return band.hr;
    }
    compute_more();
    const Cells& cells = band.cells;
    if (top == 0) {
      RETURN_IF_FAILED(writer.Create(target, written, cells.BandCount(), PixelType::kF32, kStoredNoData, layout));
    }
    for (int index = 0; index < cells.BandCount(); ++index) {
      RETURN_IF_FAILED(writer.WriteRows(index, top, cells.grid.height, cells.bands[index].data()));
    }
  }
  // The task that cancels its parts deletes their files at once: a part written after that would stay behind.
  if (cancel && !cancel->Continue()) return Fail(E_ABORT, "The raster part was cancelled.");
  return writer.Commit();
}

}  // namespace

HRESULT WriteChain(const FunctionChain& chain, const CellGrid& grid, const FileSystemPath& target,
                   ITrackCancel* cancel) {
  RETURN_IF_FAILED(grid.Check());
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostThreads);
  return WriteRowsOf(chain, grid, 0, grid.height, target, RasterLayout::kCloudOptimised, threads, cancel);
}

HRESULT ComputeRasterPart(const FunctionChain& chain, const CellGrid& grid, int first, int count,
                          const FileSystemPath& target, ITrackCancel* cancel) {
  if (first < 0 || count < 1 || first + count > grid.height) {
    return Fail(E_INVALIDARG, "The rows {} to {} are no part of a raster of {} rows.", first + 1, first + count,
                grid.height);
  }
  // The parts run side by side, so each takes a thread. A band of whole rows of tiles is compressed here, and the task
  // copies its tiles into the output as they are; any other is read once more, by the task that compresses it.
  const int side = RasterWriter::kBlockSide;
  const bool whole_tiles = first % side == 0 && (count % side == 0 || first + count == grid.height);
  return WriteRowsOf(chain, grid, first, count, target,
                     whole_tiles ? RasterLayout::kCompressedTiles : RasterLayout::kUncompressed, 1, cancel);
}

}  // namespace zandrel
