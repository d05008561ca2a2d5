#pragma once

#include <cstdint>
#include <string>

namespace zandrel {

// An encoded tile. Writing one without bytes deletes it.
struct Tile {
  int row = 0;
  int column = 0;
  std::string bytes;

  friend bool operator==(const Tile&, const Tile&) = default;
};

// A stored tile, without its content.
struct TileEntry {
  int row = 0;
  int column = 0;
  int64_t size = 0;

  friend bool operator==(const TileEntry&, const TileEntry&) = default;
};

// A number of tiles and the sum of their sizes, or a change in both.
struct TileTotals {
  int64_t tiles = 0;
  int64_t bytes = 0;

  TileTotals& operator+=(const TileTotals& other) {
    tiles += other.tiles;
    bytes += other.bytes;
    return *this;
  }
  friend bool operator==(const TileTotals&, const TileTotals&) = default;
};

}  // namespace zandrel
