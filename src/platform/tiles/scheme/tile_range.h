#pragma once

#include <algorithm>
#include <cstdint>

namespace zandrel {

// A rectangle of tiles, both ends included. Empty by default.
struct TileRange {
  int first_row = 0;
  int first_column = 0;
  int last_row = -1;
  int last_column = -1;

  // Leaves room to step a block past the last tile without overflow.
  static constexpr int kMaxIndex = 0x7FFF0000;

  static constexpr TileRange All() { return {0, 0, kMaxIndex, kMaxIndex}; }
  static constexpr TileRange Single(int row, int column) { return {row, column, row, column}; }
  // The block of `size` by `size` tiles that holds a tile. Blocks start at multiples of their size.
  static constexpr TileRange BlockAt(int row, int column, int size) {
    const int top = row / size * size;
    const int left = column / size * size;
    return {top, left, top + size - 1, left + size - 1};
  }

  constexpr bool IsEmpty() const { return last_row < first_row || last_column < first_column; }
  constexpr int Rows() const { return IsEmpty() ? 0 : last_row - first_row + 1; }
  constexpr int Columns() const { return IsEmpty() ? 0 : last_column - first_column + 1; }
  constexpr int64_t Count() const { return int64_t{Rows()} * Columns(); }

  constexpr bool Contains(int row, int column) const {
    return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
  }
  constexpr TileRange Intersection(const TileRange& other) const {
    return {std::max(first_row, other.first_row), std::max(first_column, other.first_column),
            std::min(last_row, other.last_row), std::min(last_column, other.last_column)};
  }
  // The numbers of the blocks of `size` by `size` tiles that this range touches.
  constexpr TileRange InBlocks(int size) const {
    return IsEmpty() ? TileRange{}
                     : TileRange{first_row / size, first_column / size, last_row / size, last_column / size};
  }

  friend constexpr bool operator==(const TileRange&, const TileRange&) = default;
};

}  // namespace zandrel
