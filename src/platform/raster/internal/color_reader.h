#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/raster/pixel_block.h"

class GDALDataset;
class GDALRasterBand;

namespace zandrel {

// A rectangle of a raster, in cells. Its edges may cut cells.
struct CellWindow {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

enum class Sampling { kNearest, kBilinear, kAverage };

// Reads a raster's cells as colours.
class ColorReader {
 public:
  // The dataset must outlive the reader.
  HRESULT Open(GDALDataset& dataset);

  // Such colours are classes, which must not be blended.
  bool HasColorTable() const { return !color_table_.empty(); }
  int Width() const;
  int Height() const;

  // Fills the block with a window that lies inside the raster. GDAL scales it, from the overview that suits it.
  HRESULT Read(const CellWindow& window, Sampling sampling, PixelBlock& block);

 private:
  struct Channel {
    GDALRasterBand* band = nullptr;
    double minimum = 0;  // These two stretch values that are not bytes.
    double scale = 1;
    std::vector<uint8_t> levels;
  };

  HRESULT AddChannel(GDALRasterBand& band);
  HRESULT ReadChannel(const CellWindow& window, Sampling sampling, const PixelBlock& block, Channel& channel);
  HRESULT ReadColorTableCells(const CellWindow& window, PixelBlock& block) const;
  HRESULT ApplyMasks(const CellWindow& window, Sampling sampling, PixelBlock& block);

  std::vector<Channel> channels_;  // Red, green and blue, or only one.
  std::vector<uint32_t> color_table_;
  std::vector<GDALRasterBand*> masks_;  // A cell shows as much as the most generous of them allows.
  std::vector<float> values_;
  std::vector<uint8_t> mask_;
  std::vector<uint8_t> alpha_;
};

}  // namespace zandrel
