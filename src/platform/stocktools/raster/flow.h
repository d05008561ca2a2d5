#pragma once

#include <cstdint>

#include "platform/raster/raster_cells.h"

// Flow over a surface by the eight neighbours of each cell (D8): each cell drains into the one neighbour of the
// steepest drop, coded 1 (east), 2 (south-east), 4 (south), 8 (south-west), 16 (west), 32 (north-west), 64 (north) and
// 128 (north-east); 0 is a sink.
namespace zandrel {

// `drop` is the steepest drop in percent. A cell on the edge whose neighbours are not lower drains off the surface;
// with `force_edges` every edge cell does.
void ComputeFlowDirection(const Cells& surface, bool force_edges, Cells& direction, Cells& drop);

// The same for `count` rows from row `first` of a surface of `height` rows, whose cells `surface` holds from row
// `surface_first` on: those rows and the rows next to them, where the surface has them. `direction` and `drop` get
// the `count` rows alone, which are those that the whole surface gives.
void ComputeFlowDirectionRows(const Cells& surface, int surface_first, int height, int first, int count,
                              bool force_edges, Cells& direction, Cells& drop);

// A direction held in a byte: the place of its neighbour among the eight, from east clockwise, or kNoWayDown.
inline constexpr uint8_t kNoWayDown = 8;
// kNoWayDown for a sink, no data, or a value that is no direction's code.
uint8_t DirectionStep(double code);
// The cell that a cell of `grid` with the direction `step` drains into; false for a sink, no data, or a flow off the
// grid.
bool Downstream(uint8_t step, const CellGrid& grid, int column, int row, int& next_column, int& next_row);

}  // namespace zandrel
