#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/envelope.h"
#include "platform/raster/pixel_block.h"
#include "platform/raster/pixel_type.h"

namespace zandrel {

struct RasterInfo {
  Envelope extent;  // With the raster's spatial reference.
  int width = 0;
  int height = 0;
  int band_count = 0;
  Point pixel_size;  // Positive, in the units of the spatial reference.
  PixelType pixel_type = PixelType::kU8;
  std::optional<double> no_data;  // Of the first band, when it has one.
};

// Of the cells that have data.
struct RasterStatistics {
  double minimum = 0;
  double maximum = 0;
  double mean = 0;
  double standard_deviation = 0;
  std::vector<int64_t> histogram;  // 256 equal steps from the minimum to the maximum; empty when no cell has data.
};

// A raster file, open for reading. It serves one thread at a time: open one for each thread.
class RasterDataset {
 public:
  RasterDataset();
  RasterDataset(RasterDataset&&) noexcept;
  RasterDataset& operator=(RasterDataset&&) noexcept;
  ~RasterDataset();

  HRESULT Open(const FileSystemPath& path);
  bool IsOpen() const { return state_ != nullptr; }
  const RasterInfo& Info() const { return info_; }

  // Bands count from 0. A band of more than a million cells is judged from an even sample.
  HRESULT ComputeStatistics(int band, RasterStatistics& statistics);

  // Makes `block` the picture of `extent`, projected to the extent's spatial reference. Blocks that adjoin leave no
  // seam. Three or more bands are red, green and blue; one is grey or has a colour table; values that are not bytes are
  // stretched between the band's extremes. Where there is no data the block is transparent. Cells are averaged when
  // they are smaller than pixels and blended when they are larger, but for those of a colour table.
  // S_FALSE when the raster lies outside the extent; E_ABORT when cancelled.
  HRESULT Draw(const Envelope& extent, int width, int height, ITrackCancel* cancel, PixelBlock& block);

 private:
  struct State;
  std::unique_ptr<State> state_;
  RasterInfo info_;
};

}  // namespace zandrel
