#pragma once

#include <string>

namespace zandrel {

// The folder of a cache that holds the tiles of one layer: the layer's name, with "_" for blanks and separators.
std::string LayerFolderName(std::string_view layer_name);

}  // namespace zandrel
