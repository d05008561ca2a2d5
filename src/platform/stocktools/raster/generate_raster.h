#pragma once

#include <string>
#include <string_view>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/raster/raster_cells.h"
#include "platform/raster/raster_function.h"

// The raster functions that GenerateRaster computes (docs/formats.md names them and their arguments).
namespace zandrel {

// The chain of a task: its template as JSON or XML text, with the task's function arguments over its variables.
HRESULT ReadTaskChain(std::string_view raster_function, std::string_view function_arguments, FunctionChain& chain);

// The first raster that the chain reads, depth first: it gives the grid of the output.
HRESULT FindPrimaryRaster(const FunctionChain& chain, FileSystemPath& raster);

// The chain's cells over `grid`. A function that is not computed here fails and names it.
HRESULT ComputeChain(const FunctionChain& chain, const CellGrid& grid, Cells& cells);

// The chain's output over `grid` into a cloud-optimised GeoTIFF at `target`, computed in bands of rows on a few
// threads, so that its memory does not grow with the grid.
HRESULT WriteChain(const FunctionChain& chain, const CellGrid& grid, const FileSystemPath& target);

// The rows from `first`, `count` of them, of the chain's output over `grid`, into a GeoTIFF at `target`: its tiles
// compressed as the output's when the rows are whole rows of its tiles, so that they can be copied into it, and
// uncompressed otherwise. Bands of rows that together cover the grid hold the same cells as the output computed in one
// part. A part that `cancel` stops while it is computed fails with E_ABORT and writes no file.
HRESULT ComputeRasterPart(const FunctionChain& chain, const CellGrid& grid, int first, int count,
                          const FileSystemPath& target, ITrackCancel* cancel = nullptr);
// The whole rows of `grid` between the heights `top` and `bottom`: from `first`, `count` of them.
void RowsBetween(const CellGrid& grid, double top, double bottom, int& first, int& count);

}  // namespace zandrel
