/*
 * Finds maps by name and layers by ID within a document; the pointers returned lead into its
 * vectors and hold only until those change.
 */
#include "platform/mapping/document/map_document.h"

#include <algorithm>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

const Layer* FindIn(const std::vector<Layer>& layers, int id) {
  for (const Layer& layer : layers) {
    if (layer.id == id) return &layer;
    // Searches a group's members before its next sibling, at any depth.
    if (const Layer* member = FindIn(layer.layers, id)) return member;
  }
  return nullptr;
}

}  // namespace

const Layer* Map::FindLayer(int id) const {
  const Layer* layer = FindIn(layers, id);
  return layer ? layer : FindIn(tables, id);
}

const Map* MapDocument::FindMap(std::string_view name) const {
  const auto found = std::ranges::find_if(maps, [&](const Map& map) { return EqualsNoCase(map.name, name); });
  return found == maps.end() ? nullptr : &*found;
}

}  // namespace zandrel
