#pragma once

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/raster/raster_cells.h"
#include "platform/raster/raster_function.h"

// A chain's output written into GeoTIFFs in bands of rows, so that its memory does not grow with the grid.
namespace zandrel {

// The chain's output over `grid` into a cloud-optimised GeoTIFF at `target`, computed in bands of rows on a few
// threads. A run that `cancel` stops fails with E_ABORT at the next band and writes no file.
HRESULT WriteChain(const FunctionChain& chain, const CellGrid& grid, const FileSystemPath& target,
                   ITrackCancel* cancel = nullptr);

// The rows from `first`, `count` of them, of the chain's output over `grid`, into a GeoTIFF at `target`: its tiles
// compressed as the output's when the rows are whole rows of its tiles, so that they can be copied into it, and
// uncompressed otherwise. Bands of rows that together cover the grid hold the same cells as the output computed in one
// part. A part that `cancel` stops while it is computed fails with E_ABORT and writes no file.
HRESULT ComputeRasterPart(const FunctionChain& chain, const CellGrid& grid, int first, int count,
                          const FileSystemPath& target, ITrackCancel* cancel = nullptr);

}  // namespace zandrel
