#pragma once

#include <string>

#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// A datum transformation that a map names, and the way in which it is applied.
struct GeographicTransformation {
  int wkid = 0;     // 0 for one of the user's own,
  std::string wkt;  // which has a definition instead.
  SpatialReference from;
  SpatialReference to;
  bool forward = true;
};

}  // namespace zandrel
