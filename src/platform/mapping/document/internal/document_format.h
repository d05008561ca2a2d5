#pragma once

#include <string_view>

// What the reading and the writing of a map document's JSON agree on.
namespace zandrel {

inline constexpr int kFormatVersion = 1;

// In the order of `LayerType`. A table is told by the list that it stands in.
inline constexpr std::string_view kLayerTypeNames[] = {"feature", "raster", "group"};

}  // namespace zandrel
