/*
 * Multiplies meters per unit, inches per meter and dots per inch into one factor, or returns its
 * reciprocal.
 */
#include "platform/tiles/scheme/wmts_scale.h"

namespace zandrel::MapServiceHelpers {

double ResolutionToScaleFactorForWMTS(const SpatialReference& reference, double dpi, bool inverse) {
  constexpr double kInchesPerMeter = 39.37;
  const double factor = reference.MetersPerUnit() * kInchesPerMeter * dpi;
  return inverse ? 1 / factor : factor;
}

}  // namespace zandrel::MapServiceHelpers
