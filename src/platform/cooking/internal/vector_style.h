#pragma once

#include <vector>

#include "platform/cooking/internal/vector_layer.h"

namespace zandrel {

// The style sheet that draws the tiles as the map draws its layers, the first of which is on top. Markers become
// circles. `last_level` is the finest that was cooked: a layer that reaches it stays visible beyond.
JsonObject MakeVectorStyle(const std::vector<VectorLayer>& layers, Color background, int last_level);

}  // namespace zandrel
