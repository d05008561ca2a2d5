#include "platform/stocktools/raster/row_blocks.h"

#include <algorithm>

namespace zandrel {

HRESULT ForEachRowBlock(const CellGrid& grid, int64_t cells_per_block, const std::function<HRESULT()>& before_each,
                        const std::function<HRESULT(const CellGrid& rows, int first_row)>& work) {
  RETURN_IF_FAILED(grid.Check());
  int rows = static_cast<int>(std::clamp<int64_t>(cells_per_block / grid.width, 1, grid.height));
  // Whole rows of the tiles of a tiled raster, when the band is that tall, so that no tile is read twice.
  if (rows > RasterWriter::kBlockSide) rows -= rows % RasterWriter::kBlockSide;
  for (int first = 0; first < grid.height; first += rows) {
    RETURN_IF_FAILED(before_each());
    RETURN_IF_FAILED(work(grid.Rows(first, std::min(rows, grid.height - first)), first));
  }
  return S_OK;
}

}  // namespace zandrel
