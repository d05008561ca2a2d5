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

// The rows of part `part` of `parts` (from the north, in even bands of rows) of the chain's output over `grid`, into a
// cloud-optimised GeoTIFF at `target`. The parts together hold the same cells as the output computed in one part. A
// part that `cancel` stops while it is computed fails with E_ABORT and writes no file.
HRESULT ComputeRasterPart(const FunctionChain& chain, const CellGrid& grid, int part, int parts,
                          const FileSystemPath& target, ITrackCancel* cancel = nullptr);
// The rows of that part: from `first`, `count` of them.
void PartRows(const CellGrid& grid, int part, int parts, int& first, int& count);

}  // namespace zandrel
