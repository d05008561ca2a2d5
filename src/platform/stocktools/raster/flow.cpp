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
  const CellGrid& grid = surface.grid;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  direction = Cells::Filled(grid, 1, nan);
  drop = Cells::Filled(grid, 1, nan);
  const double width = grid.CellWidth();
  const double height = grid.CellHeight();
  for (int row = 0; row < grid.height; ++row) {
    for (int column = 0; column < grid.width; ++column) {
      const double z = surface.At(0, column, row);
      if (IsNoData(z)) continue;
      const bool on_edge = column == 0 || row == 0 || column == grid.width - 1 || row == grid.height - 1;
      int best = 0;
      double steepest = 0;
      for (const Neighbour& neighbour : kNeighbours) {
        const int c = column + neighbour.dc;
        const int r = row + neighbour.dr;
        if (!Inside(grid, c, r) || IsNoData(surface.At(0, c, r))) continue;
        const double distance = std::hypot(neighbour.dc * width, neighbour.dr * height);
        const double slope = (z - surface.At(0, c, r)) / distance;
        if (slope > steepest) {
          steepest = slope;
          best = neighbour.code;
        }
      }
      if (on_edge && (force_edges || best == 0)) best = OutwardCode(grid, column, row);
      direction.At(0, column, row) = best;
      drop.At(0, column, row) = steepest * 100;
    }
  }
}

bool Downstream(const Cells& direction, int column, int row, int& next_column, int& next_row) {
  const double code = direction.At(0, column, row);
  if (IsNoData(code)) return false;
  for (const Neighbour& neighbour : kNeighbours) {
    if (neighbour.code != static_cast<int>(code)) continue;
    next_column = column + neighbour.dc;
    next_row = row + neighbour.dr;
    return Inside(direction.grid, next_column, next_row);
  }
  return false;
}

}  // namespace zandrel
