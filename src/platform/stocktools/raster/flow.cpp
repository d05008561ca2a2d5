/*
 * Picks for each cell the lower neighbour with the steepest slope, and writes that neighbour's
 * code and the drop in percent. A whole surface is handled as one strip that starts at row 0, so
 * both entry points share one loop. DirectionStep then turns a stored code into a place in
 * kNeighbours, and Downstream uses that place to move one cell on.
 */
#include "platform/stocktools/raster/flow.h"

#include <array>
#include <cmath>
#include <limits>

namespace zandrel {
namespace {

struct Neighbour {
  int code;
  int dc;
  int dr;
};

// The order matters twice: equal slopes go to the earlier entry, and an entry's place is the step
// that DirectionStep returns and Downstream reads.
constexpr std::array<Neighbour, 8> kNeighbours = {
    {{1, 1, 0}, {2, 1, 1}, {4, 0, 1}, {8, -1, 1}, {16, -1, 0}, {32, -1, -1}, {64, 0, -1}, {128, 1, -1}}};

bool Inside(const CellGrid& grid, int column, int row) {
  return column >= 0 && row >= 0 && column < grid.width && row < grid.height;
}

// Off the grid: east or west first, then north or south.
int OutwardCode(const CellGrid& grid, int column, int row) {
  if (column == grid.width - 1) return 1;
  if (column == 0) return 16;
  if (row == 0) return 64;
  return 4;
}

}  // namespace

void ComputeFlowDirection(const Cells& surface, bool force_edges, Cells& direction, Cells& drop) {
  ComputeFlowDirectionRows(surface, 0, surface.grid.height, 0, surface.grid.height, force_edges, direction, drop);
}

void ComputeFlowDirectionRows(const Cells& surface, int surface_first, int height, int first, int count,
                              bool force_edges, Cells& direction, Cells& drop) {
  const CellGrid& held = surface.grid;
  const CellGrid rows = held.Rows(first - surface_first, count);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  direction = Cells::Filled(rows, 1, nan);
  drop = Cells::Filled(rows, 1, nan);
  const double width = held.CellWidth();
  const double cell_height = held.CellHeight();
  // The whole surface's grid, for its edges: only its width and height are asked.
  const CellGrid whole{held.extent, held.width, height};
  for (int row = first; row < first + count; ++row) {
    // row counts in the whole surface, r0 in the rows held: with surface_first 9, row 10 is read
    // at r0 1.
    const int r0 = row - surface_first;
    for (int column = 0; column < held.width; ++column) {
      const double z = surface.At(0, column, r0);
      if (IsNoData(z)) continue;
      const bool on_edge = column == 0 || row == 0 || column == held.width - 1 || row == height - 1;
      int best = 0;
      double steepest = 0;
      for (const Neighbour& neighbour : kNeighbours) {
        const int c = column + neighbour.dc;
        const int r = r0 + neighbour.dr;
        if (!Inside(held, c, r) || IsNoData(surface.At(0, c, r))) continue;
        const double distance = std::hypot(neighbour.dc * width, neighbour.dr * cell_height);
        const double slope = (z - surface.At(0, c, r)) / distance;
        // Slopes of zero or less do not win, so a flat or lowest cell keeps 0 unless the edge rule
        // below applies.
        if (slope > steepest) {
          steepest = slope;
          best = neighbour.code;
        }
      }
      // Only the code is replaced; the drop stays the steepest one towards the neighbours, or 0 if
      // none is lower.
      if (on_edge && (force_edges || best == 0)) best = OutwardCode(whole, column, row);
      direction.At(0, column, row - first) = best;
      drop.At(0, column, row - first) = steepest * 100;
    }
  }
}

uint8_t DirectionStep(double code) {
  // A code is read as its whole part; one that is no whole number of a byte's range names no neighbour.
  if (IsNoData(code) || !(code > -1 && code < 256)) return kNoWayDown;
  for (uint8_t step = 0; step < kNeighbours.size(); ++step) {
    if (kNeighbours[step].code == static_cast<int>(code)) return step;
  }
  return kNoWayDown;
}

bool Downstream(uint8_t step, const CellGrid& grid, int column, int row, int& next_column, int& next_row) {
  // A target off the grid is still written to next_column and next_row; the result alone tells.
  if (step >= kNeighbours.size()) return false;
  next_column = column + kNeighbours[step].dc;
  next_row = row + kNeighbours[step].dr;
  return Inside(grid, next_column, next_row);
}

}  // namespace zandrel
