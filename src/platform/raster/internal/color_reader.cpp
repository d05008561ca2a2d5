/*
 * Turns bands of a GDAL dataset into premultiplied 32-bit pixels. Open chooses the bands, works
 * out how to stretch those that are not bytes, and gathers the masks; Read then relies on those
 * choices for each window. Colours come either from a table looked up by cell value or from one or
 * three channels, and the masks are applied last in both cases. The value and mask buffers are
 * members reused between reads, so one reader cannot serve two threads at once.
 */
#include "platform/raster/internal/color_reader.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>

#include "platform/geometry/gdal_support.h"
#include "platform/raster/internal/band_statistics.h"

namespace zandrel {
namespace {

constexpr uint32_t kOpaque = 0xFF000000;

// Reads one value for each pixel of `block` into `buffer`.
HRESULT ReadBand(GDALRasterBand& band, const CellWindow& window, Sampling sampling, const PixelBlock& block,
                 GDALDataType type, void* buffer) {
  // The whole-cell window takes in the cells that the edges cut, while the floating-point one
  // below keeps the exact edges for resampling. A window from 2.5 to 6.2 reads cells 2 up to, but
  // not including, 7. The upper limit stops an edge from reaching past the last cell.
  const int left = static_cast<int>(window.left);
  const int top = static_cast<int>(window.top);
  const int right = std::min(static_cast<int>(std::ceil(window.right)), band.GetXSize());
  const int bottom = std::min(static_cast<int>(std::ceil(window.bottom)), band.GetYSize());

  GDALRasterIOExtraArg exact;
  INIT_RASTERIO_EXTRA_ARG(exact);
  exact.eResampleAlg = sampling == Sampling::kAverage    ? GRIORA_Average
                       : sampling == Sampling::kBilinear ? GRIORA_Bilinear
                                                         : GRIORA_NearestNeighbour;
  // Without this flag GDAL ignores the four fractional values and scales from whole cells, which
  // would shift the picture by part of a cell.
  exact.bFloatingPointWindowValidity = TRUE;
  exact.dfXOff = window.left;
  exact.dfYOff = window.top;
  exact.dfXSize = window.right - window.left;
  exact.dfYSize = window.bottom - window.top;
  const CPLErr error = band.RasterIO(GF_Read, left, top, right - left, bottom - top, buffer, block.width, block.height,
                                     type, 0, 0, &exact);
  return error == CE_None ? S_OK : FailFromGdal("Cannot read the raster");
}

// Bands are picked by the colour they declare, so a file stored as blue, green, red still comes
// out right. `otherwise` is a band number, counted from 1, for files that declare nothing.
GDALRasterBand& FindBand(GDALDataset& dataset, GDALColorInterp color, int otherwise) {
  for (GDALRasterBand* band : dataset.GetBands()) {
    if (band->GetColorInterpretation() == color) return *band;
  }
  return *dataset.GetRasterBand(otherwise);
}

}  // namespace

HRESULT ColorReader::Open(GDALDataset& dataset) {
  *this = {};
  GDALRasterBand& first = *dataset.GetRasterBand(1);
  // The table has to be filled before a channel is added, because AddChannel asks HasColorTable
  // whether the band needs statistics.
  if (const GDALColorTable* table = first.GetColorTable()) {
    for (int i = 0; i < table->GetColorEntryCount(); ++i) {
      const GDALColorEntry& entry = *table->GetColorEntry(i);
      color_table_.push_back(PremultipliedPixel(entry.c1, entry.c2, entry.c3, entry.c4));
    }
  }
  // Two bands are not enough for a colour picture, so the first is shown alone, as grey.
  if (dataset.GetRasterCount() < 3 || HasColorTable()) return AddChannel(first);
  RETURN_IF_FAILED(AddChannel(FindBand(dataset, GCI_RedBand, 1)));
  RETURN_IF_FAILED(AddChannel(FindBand(dataset, GCI_GreenBand, 2)));
  return AddChannel(FindBand(dataset, GCI_BlueBand, 3));
}

HRESULT ColorReader::AddChannel(GDALRasterBand& band) {
  Channel channel{.band = &band};
  if (band.GetRasterDataType() != GDT_Byte && !HasColorTable()) {
    RasterStatistics statistics;
    RETURN_IF_FAILED(ComputeBandStatistics(band, statistics));
    channel.minimum = statistics.minimum;
    // Values from 100 to 600 get a scale of 0.51, so 200 becomes level 51. A band with a single
    // value keeps the scale of 1, which avoids a division by zero and makes the band level 0.
    if (statistics.maximum > statistics.minimum) channel.scale = 255 / (statistics.maximum - statistics.minimum);
  }
  const int flags = band.GetMaskFlags();
  // A per-dataset mask is the same for all bands. Once a mask is held it is not added again, which
  // spares reading it three times for a colour picture.
  const bool shares_known_mask = (flags & GMF_PER_DATASET) != 0 && !masks_.empty();
  if (flags != GMF_ALL_VALID && !shares_known_mask) masks_.push_back(band.GetMaskBand());
  channels_.push_back(std::move(channel));
  return S_OK;
}

int ColorReader::Width() const { return channels_.front().band->GetXSize(); }
int ColorReader::Height() const { return channels_.front().band->GetYSize(); }

HRESULT ColorReader::Read(const CellWindow& window, Sampling sampling, PixelBlock& block) {
  if (HasColorTable()) {
    RETURN_IF_FAILED(ReadColorTableCells(window, block));
    return ApplyMasks(window, sampling, block);
  }

  for (Channel& channel : channels_) RETURN_IF_FAILED(ReadChannel(window, sampling, block, channel));
  // With three channels the middle index is 1. With one it is 0, so all three pointers read the
  // same levels and the pixel is grey.
  const uint8_t* red = channels_.front().levels.data();
  const uint8_t* green = channels_[channels_.size() / 2].levels.data();
  const uint8_t* blue = channels_.back().levels.data();
  for (uint32_t& pixel : block.pixels) pixel = kOpaque | *red++ << 16 | *green++ << 8 | *blue++;
  return ApplyMasks(window, sampling, block);
}

HRESULT ColorReader::ReadChannel(const CellWindow& window, Sampling sampling, const PixelBlock& block,
                                 Channel& channel) {
  channel.levels.resize(block.pixels.size());
  if (channel.band->GetRasterDataType() == GDT_Byte) {
    return ReadBand(*channel.band, window, sampling, block, GDT_Byte, channel.levels.data());
  }
  // Read as floats so that the stretch applies before the values are cut down to bytes.
  values_.resize(block.pixels.size());
  RETURN_IF_FAILED(ReadBand(*channel.band, window, sampling, block, GDT_Float32, values_.data()));
  std::ranges::transform(values_, channel.levels.begin(), [&](float value) {
    // Adding 0.5 rounds to the nearest level. The limits are applied before the cast, which is
    // undefined for numbers outside a byte, and NaN fails the comparison and becomes 0.
    const double level = (value - channel.minimum) * channel.scale + 0.5;
    return static_cast<uint8_t>(level > 0 ? std::min(level, 255.0) : 0);
  });
  return S_OK;
}

// The cell values are read straight into the block's pixels and then replaced by their colours, so
// no second buffer is needed. They are indices, and a mean of two indices would name an unrelated
// colour; hence the nearest cell. An index past the table's end becomes transparent.
HRESULT ColorReader::ReadColorTableCells(const CellWindow& window, PixelBlock& block) const {
  RETURN_IF_FAILED(
      ReadBand(*channels_.front().band, window, Sampling::kNearest, block, GDT_UInt32, block.pixels.data()));
  for (uint32_t& pixel : block.pixels) pixel = pixel < color_table_.size() ? color_table_[pixel] : 0;
  return S_OK;
}

HRESULT ColorReader::ApplyMasks(const CellWindow& window, Sampling sampling, PixelBlock& block) {
  if (masks_.empty()) return S_OK;
  // Starts from fully hidden, and each mask can only raise it. Where red has no data but green
  // has, the masks give 0 and 255, and the pixel shows.
  alpha_.assign(block.pixels.size(), 0);
  mask_.resize(block.pixels.size());
  for (GDALRasterBand* mask : masks_) {
    // Only alpha has shades between "there" and "not there".
    const Sampling suited = mask->GetColorInterpretation() == GCI_AlphaBand ? sampling : Sampling::kNearest;
    RETURN_IF_FAILED(ReadBand(*mask, window, suited, block, GDT_Byte, mask_.data()));
    std::ranges::transform(alpha_, mask_, alpha_.begin(), [](uint8_t a, uint8_t b) { return std::max(a, b); });
  }
  for (size_t i = 0; i < alpha_.size(); ++i) {
    uint32_t& pixel = block.pixels[i];
    // A fully visible pixel is already right and is left alone.
    if (alpha_[i] != 255) pixel = PremultipliedPixel(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF, alpha_[i]);
  }
  return S_OK;
}

}  // namespace zandrel
