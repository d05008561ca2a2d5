#pragma once

#include <string>

#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// The name under which other programs find the system, such as "EPSG:3857". Empty when no authority has a code for it.
std::string AuthorityIdentifier(const SpatialReference& reference);

}  // namespace zandrel
