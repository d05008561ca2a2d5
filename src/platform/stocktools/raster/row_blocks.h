#pragma once

#include <cstdint>
#include <functional>

#include "platform/raster/raster_cells.h"

// A grid worked through in bands of whole rows, so that what a task holds of it does not grow with the grid.
namespace zandrel {

// Some 32 MB of doubles in each band of a raster read at once.
inline constexpr int64_t kCellsPerBlock = int64_t{1} << 22;

// `work` on each band of rows of `grid`, from the top, each of at most `cells_per_block` cells but at least one row;
// `before_each` is asked before each band, and its failure (a cancel, say) ends the walk with it.
HRESULT ForEachRowBlock(const CellGrid& grid, int64_t cells_per_block, const std::function<HRESULT()>& before_each,
                        const std::function<HRESULT(const CellGrid& rows, int first_row)>& work);

}  // namespace zandrel
