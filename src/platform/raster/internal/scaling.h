#pragma once

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/raster/internal/color_reader.h"

namespace zandrel {

// Paints a window of the raster over the whole of a block. The window may reach beyond the raster; a pixel whose centre
// lies there is left alone, and S_FALSE says that all were. E_ABORT when cancelled.
HRESULT PaintScaled(ColorReader& reader, const CellWindow& window, ITrackCancel* cancel, PixelBlock& block);

}  // namespace zandrel
