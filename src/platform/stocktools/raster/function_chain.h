#pragma once

#include <string_view>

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
// The rows from `first`, `count` of them, of the chain's cells over `grid`: the same cells as those of the whole
// grid. Each function that looks at a cell's neighbours needs one more row on either side, which is computed and
// dropped.
HRESULT ComputeChainRows(const FunctionChain& chain, const CellGrid& grid, int first, int count, Cells& cells);

// The whole rows of `grid` between the heights `top` and `bottom`: from `first`, `count` of them.
void RowsBetween(const CellGrid& grid, double top, double bottom, int& first, int& count);

}  // namespace zandrel
