#pragma once

#include "platform/mapping/document/symbol.h"
#include "platform/raster/pixel_block.h"

namespace zandrel {

// A symbol's picture for a legend: 20 by 20 pixels, or larger when the symbol needs it.
PixelBlock DrawSwatch(const Symbol& symbol);

}  // namespace zandrel
