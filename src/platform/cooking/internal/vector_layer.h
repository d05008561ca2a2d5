#pragma once

#include <string>

#include "platform/mapping/services/map_server.h"

namespace zandrel {

// The attribute that says which symbol a feature has: the position of its value in the renderer, or -1 for none.
inline constexpr char kSymbolAttribute[] = "_symbol";

// A feature layer as it appears in vector tiles.
struct VectorLayer {
  const LayerInfo* info = nullptr;
  std::string name;  // Unique among the layers of the tiles.
  FeatureRenderer renderer;
  double opacity = 1;  // With that of its groups.
  int min_level = 0;   // Positions in the tiling scheme.
  int max_level = 0;
};

}  // namespace zandrel
