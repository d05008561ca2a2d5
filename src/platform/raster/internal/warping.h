#pragma once

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/raster/internal/cell_locator.h"
#include "platform/raster/internal/color_reader.h"

namespace zandrel {

// Paints a raster that has to be projected or turned onto the transparent block that `locator` is set to. S_FALSE when
// the raster lies outside it; E_ABORT when cancelled.
HRESULT PaintWarped(ColorReader& reader, CellLocator& locator, ITrackCancel* cancel, PixelBlock& block);

}  // namespace zandrel
