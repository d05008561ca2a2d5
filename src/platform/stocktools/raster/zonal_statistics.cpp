/*
 * Gathers running totals for each zone over a raster too large to read at once. Each block of rows
 * is read twice, once for values and once for zones, and AddBlock pairs the two cell by cell. The
 * totals are shared by all blocks, so a zone that spans several goes on adding to the same entry;
 * mean and deviation are worked out from the sums when asked for.
 */
#include "platform/stocktools/raster/zonal_statistics.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/stocktools/raster/row_blocks.h"

namespace zandrel {
namespace {

HRESULT AddBlock(const Cells& values, const Cells& zones, size_t max_zones, ZoneTotals& totals) {
  const std::vector<double>& value_cells = values.bands[0];
  const std::vector<double>& zone_cells = zones.bands[0];
  for (size_t i = 0; i < zone_cells.size(); ++i) {
    const double zone = zone_cells[i];
    if (IsNoData(zone)) continue;
    const double value = value_cells[i];
    if (IsNoData(value)) {
      // Noted apart from the statistics, so a zone with nothing but such cells gets no entry there
      // and no entry has a count of 0.
      totals.touching_no_data.insert(zone);
      continue;
    }
    const auto [statistics, is_new] = totals.statistics.try_emplace(zone);
    statistics->second.Add(value);
    // Checking only when the entry is new is enough, since later cells of the zone have the same
    // number.
    if (is_new && zone != std::trunc(zone)) {
      return Fail(E_INVALIDARG,
                  "A zone is numbered {:g}: zones are numbered with whole numbers, each with a row of its own.", zone);
    }
    if (totals.statistics.size() > max_zones) {
      return Fail(E_INVALIDARG, "The zones number more than {}; a zone raster gives each zone a whole number.",
                  max_zones);
    }
  }
  return S_OK;
}

}  // namespace

void ZoneStatistics::Add(double value) {
  ++count;
  minimum = std::min(minimum, value);
  maximum = std::max(maximum, value);
  sum += value;
  sum_of_squares += value * value;
}

double ZoneStatistics::StandardDeviation() const {
  // The mean of the squares less the square of the mean, over all cells: 2 and 4 give 20 / 2 - 3 *
  // 3 = 1. Rounding can bring nearly equal values slightly below zero, which the square root would
  // turn into NaN.
  return std::sqrt(std::max(0.0, sum_of_squares / static_cast<double>(count) - Mean() * Mean()));
}

HRESULT GatherZoneStatistics(const FileSystemPath& values, const CellGrid& grid, const ZoneCells& zones,
                             int64_t cells_per_block, size_t max_zones, const std::function<HRESULT()>& before_each,
                             ZoneTotals& totals) {
  totals = {};
  return ForEachRowBlock(grid, cells_per_block, before_each, [&](const CellGrid& rows, int) {
    Cells value_cells;
    RETURN_IF_FAILED(ReadCells(values, rows, value_cells));
    if (value_cells.BandCount() == 0) return Fail(E_INVALIDARG, "The value raster '{}' has no band.", values.Text());
    Cells zone_cells;
    RETURN_IF_FAILED(zones(rows, zone_cells));
    // AddBlock uses one index for both bands, so their sizes must match before it runs.
    if (zone_cells.BandCount() == 0 || zone_cells.bands[0].size() != value_cells.bands[0].size()) {
      return Fail(E_UNEXPECTED, "The zones do not cover the rows of the value raster that they go with.");
    }
    return AddBlock(value_cells, zone_cells, max_zones, totals);
  });
}

}  // namespace zandrel
