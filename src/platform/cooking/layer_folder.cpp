/*
 * Makes a folder name from a layer's name, character for character: "Main Roads/A" gives
 * "Main_Roads_A".
 */
#include "platform/cooking/layer_folder.h"

#include <algorithm>

namespace zandrel {

std::string LayerFolderName(std::string_view layer_name) {
  std::string name(layer_name);
  std::ranges::replace_if(
      name, [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '_');
  return name;
}

}  // namespace zandrel
