#pragma once

#include "platform/geometry/spatial_reference.h"

namespace zandrel::MapServiceHelpers {

// The resolution of the pixel that WMTS clients assume: 0.28 mm.
inline constexpr double kWmtsDpi = 90.7142857142743;

// What a resolution in the units of `reference` is multiplied by to give the scale that a display of `dpi` shows it
// at, as docs/formats.md relates the two; degrees are measured along the equator. With `inverse`, the factor that
// turns such a scale back into a resolution.
double ResolutionToScaleFactorForWMTS(const SpatialReference& reference, double dpi, bool inverse);

}  // namespace zandrel::MapServiceHelpers
