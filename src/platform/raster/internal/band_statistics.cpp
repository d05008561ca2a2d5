/*
 * Derives a band's minimum, maximum, mean, deviation and histogram from a sample held in memory.
 * The sample is first stripped of masked and non-finite cells, and the figures then take two
 * passes over what is left, because the deviation and the histogram need the mean and the range.
 */
#include "platform/raster/internal/band_statistics.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/geometry/gdal_support.h"

namespace zandrel {
namespace {

constexpr int kSampleSide = 1024;
constexpr size_t kHistogramSteps = 256;

HRESULT ReadSample(GDALRasterBand& band, std::vector<double>& values) {
  // A raster of up to 1024 x 1024 cells in total is read whole, whatever its shape: 2000 x 500 is.
  // One of 4000 x 300 exceeds that and is read as 1024 x 300. The product is taken in 64 bits,
  // since it can overflow an int.
  const bool small = int64_t{band.GetXSize()} * band.GetYSize() <= int64_t{kSampleSide} * kSampleSide;
  const int width = small ? band.GetXSize() : std::min(band.GetXSize(), kSampleSide);
  const int height = small ? band.GetYSize() : std::min(band.GetYSize(), kSampleSide);
  const auto read = [&](GDALRasterBand& from, void* buffer, GDALDataType type) {
    return from.RasterIO(GF_Read, 0, 0, band.GetXSize(), band.GetYSize(), buffer, width, height, type, 0, 0, nullptr);
  };

  std::vector<double> cells(static_cast<size_t>(width) * height);
  std::vector<uint8_t> mask(cells.size());
  // The mask is read at the same reduced size as the cells, so that the same index means the same
  // place in both.
  if (read(band, cells.data(), GDT_Float64) != CE_None || read(*band.GetMaskBand(), mask.data(), GDT_Byte) != CE_None) {
    return FailFromGdal("Cannot read the raster");
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    if (mask[i] != 0 && std::isfinite(cells[i])) values.push_back(cells[i]);
  }
  return S_OK;
}

}  // namespace

HRESULT ComputeBandStatistics(GDALRasterBand& band, RasterStatistics& statistics) {
  statistics = {};
  std::vector<double> values;
  RETURN_IF_FAILED(ReadSample(band, values));
  // A band without a valid cell is no failure: its statistics stay at their defaults and the
  // histogram stays empty.
  if (values.empty()) return S_OK;

  const auto count = static_cast<double>(values.size());
  const auto [minimum, maximum] = std::ranges::minmax(values);
  statistics.minimum = minimum;
  statistics.maximum = maximum;
  statistics.mean = std::accumulate(values.begin(), values.end(), 0.0) / count;
  statistics.histogram.resize(kHistogramSteps);

  const double range = maximum - minimum;
  double squares = 0;
  for (const double value : values) {
    squares += (value - statistics.mean) * (value - statistics.mean);
    // With values from 0 to 100, 50 lands in step 128. The maximum itself gives 256, which the
    // next line brings back to the last step, 255. A band of one value has no range to divide by,
    // so all of it goes to step 0.
    const double position = std::isnormal(range) ? (value - minimum) / range * kHistogramSteps : 0;
    ++statistics.histogram[std::min(static_cast<size_t>(position), kHistogramSteps - 1)];
  }
  statistics.standard_deviation = std::sqrt(squares / count);
  return S_OK;
}

}  // namespace zandrel
