#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "platform/raster/raster_cells.h"

// The statistics of a value raster's cells in each zone, gathered a band of rows at a time.
namespace zandrel {

struct ZoneStatistics {
  int64_t count = 0;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double sum = 0;
  double sum_of_squares = 0;

  void Add(double value);
  double Mean() const { return sum / static_cast<double>(count); }
  double StandardDeviation() const;
};

struct ZoneTotals {
  std::map<double, ZoneStatistics> statistics;  // By zone number.
  std::set<double> touching_no_data;            // Zones with a cell whose value has no data.
};

// The zones of a band of rows of the grid, as numbers in the first band of `zones`; no data outside any zone.
using ZoneCells = std::function<HRESULT(const CellGrid& rows, Cells& zones)>;

// What the statistics of a zone take is held for each zone, so the zones of one task are bounded as its bands are:
// a million of them take some 100 MB.
inline constexpr size_t kMaxZones = size_t{1} << 20;

// The statistics of the first band of `values` over `grid`, by the zones that `zones` gives, read in bands of rows of
// at most `cells_per_block` cells. `before_each` is asked before each band, and its failure ends the gathering. More
// than `max_zones` zones, as a raster of measurements taken for zones would give, is E_INVALIDARG, as is a zone whose
// number is not whole, which the table could not tell from the whole number below it.
HRESULT GatherZoneStatistics(const FileSystemPath& values, const CellGrid& grid, const ZoneCells& zones,
                             int64_t cells_per_block, size_t max_zones, const std::function<HRESULT()>& before_each,
                             ZoneTotals& totals);

}  // namespace zandrel
