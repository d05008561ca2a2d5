#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/geometry.h"

namespace zandrel {

enum class CookMode { kMissingTiles = 0, kAllTiles = 1, kDeleteTiles = 2 };

struct CookRequest {
  // An envelope or a polygon in any spatial reference; the tiles that it overlaps are cooked whole. The null shape
  // stands for the cache's extent, or the data's when the cache records none.
  Geometry area;
  std::vector<int> levels;  // Positions in the tiling scheme. With none, nothing is cooked.
  CookMode mode = CookMode::kAllTiles;
  // The name of one layer of the map, in any case and with "_" for blanks or not. Its tiles go into a folder of its
  // own. Empty, or "_alllayers", for the whole map.
  std::string layer;
};

// The first block that was left uncooked.
struct CookPosition {
  int level = -1;  // -1 when nothing is left.
  int row = 0;
  int column = 0;

  bool IsDone() const { return level < 0; }
  friend bool operator==(const CookPosition&, const CookPosition&) = default;
};

struct CookingError {
  enum class Kind { kDrawing = 0, kOutput = 1 };

  Kind kind = Kind::kDrawing;
  std::string description;
  std::optional<std::string> layer;  // Set when one layer is to blame.
  bool is_data_access = false;       // The layer's data could not be read.
};

}  // namespace zandrel
