#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/raster/raster_cells.h"

// The grids that a task holds whole, such as the cells that a flow or a path may reach anywhere. A small grid is in
// the process's memory; a large one is in a file of the task's scratch folder mapped into memory, so that the kernel
// pages it in from the disk and out again, and the process's own memory does not grow with the grid.
namespace zandrel {

// Grids of more cells than this are kept in files: some 64 MB of doubles.
inline constexpr int64_t kMemoryGridCells = int64_t{1} << 23;

// Where a task keeps its whole grids: in memory, or in files of `folder`.
struct GridPlace {
  bool in_files = false;
  FileSystemPath folder;
};

// Bytes in memory or in a mapped file. The file is gone from its folder as soon as it is mapped, so it is removed
// however the task ends, even when the process is killed.
class GridBytes {
 public:
  GridBytes() = default;
  GridBytes(GridBytes&&) noexcept;
  GridBytes& operator=(GridBytes&&) noexcept;
  GridBytes(const GridBytes&) = delete;
  GridBytes& operator=(const GridBytes&) = delete;
  ~GridBytes();

  // `size` bytes of zeros. A file is given its room on the disk at once, so that a full disk fails here.
  HRESULT Allocate(int64_t size, const GridPlace& place);
  std::byte* Data() const { return data_; }

 private:
  void Release();

  std::byte* data_ = nullptr;
  int64_t size_ = 0;
  bool mapped_ = false;
};

// A new file of `size` bytes in `folder`, open for reading and writing, that has no name there, with its room on the
// disk.
HRESULT NamelessFile(const FileSystemPath& folder, int64_t size, int& descriptor);
// Reads or writes `size` bytes at `offset` of a file whole; a failure throws, which fails the task.
void ReadWhole(int descriptor, void* data, int64_t size, int64_t offset);
void WriteWhole(int descriptor, const void* data, int64_t size, int64_t offset);
void CloseFile(int descriptor);

// One value of `Cell` for each cell of a grid, row after row.
template <class Cell>
class TaskGrid {
  static_assert(std::is_trivially_copyable_v<Cell>);

 public:
  HRESULT Create(const CellGrid& grid, Cell fill, const GridPlace& place) {
    grid_ = grid;
    RETURN_IF_FAILED(bytes_.Allocate(grid.CellCount() * static_cast<int64_t>(sizeof(Cell)), place));
    // The bytes are zeros already.
    const Cell zero{};
    if (std::memcmp(&fill, &zero, sizeof(Cell)) != 0) std::fill(begin(), end(), fill);
    return S_OK;
  }

  const CellGrid& Grid() const { return grid_; }
  int64_t Index(int column, int row) const { return static_cast<int64_t>(row) * grid_.width + column; }
  Cell& operator[](int64_t index) { return begin()[index]; }
  Cell operator[](int64_t index) const { return begin()[index]; }
  Cell& At(int column, int row) { return begin()[Index(column, row)]; }
  Cell At(int column, int row) const { return begin()[Index(column, row)]; }
  // The cells of `count` rows from row `first`.
  std::span<Cell> Rows(int first, int count) {
    return {begin() + Index(0, first), static_cast<size_t>(Index(0, count))};
  }

 private:
  Cell* begin() const { return reinterpret_cast<Cell*>(bytes_.Data()); }
  Cell* end() const { return begin() + grid_.CellCount(); }

  CellGrid grid_;
  GridBytes bytes_;
};

// One value of `Cell` for each cell of a grid, for a task that works at places all over it but near each other for a
// while, such as the edge of a search that spreads from its sources. In memory, or past the setting, in a nameless
// file of tiles of kTileSide by kTileSide cells of which only as many as `cached_cells` hold are in memory: the tile
// used least lately goes back to its file when another is needed, and only when it was changed. A task that changes
// every cell again and again writes each tile only a few times, where a mapped file would have the kernel write its
// pages again whenever they are changed once more.
template <class Cell>
class TiledGrid {
  static_assert(std::is_trivially_copyable_v<Cell>);

 public:
  static constexpr int kTileSide = 32;
  static constexpr int64_t kTileCells = int64_t{kTileSide} * kTileSide;

  TiledGrid() = default;
  TiledGrid(const TiledGrid&) = delete;
  TiledGrid& operator=(const TiledGrid&) = delete;
  ~TiledGrid() {
    if (file_ >= 0) CloseFile(file_);
  }

  HRESULT Create(const CellGrid& grid, Cell fill, const GridPlace& place, int64_t cached_cells) {
    grid_ = grid;
    fill_ = fill;
    if (!place.in_files) {
      cells_.assign(static_cast<size_t>(grid.CellCount()), fill);
      return S_OK;
    }
    across_ = (grid.width + kTileSide - 1) / kTileSide;
    const int64_t tiles = int64_t{across_} * ((grid.height + kTileSide - 1) / kTileSide);
    RETURN_IF_FAILED(NamelessFile(place.folder, tiles * kTileCells * static_cast<int64_t>(sizeof(Cell)), file_));
    const int64_t slots = std::min(tiles, std::max<int64_t>(cached_cells / kTileCells, 4));
    cells_.resize(static_cast<size_t>(slots * kTileCells));
    slot_of_tile_.assign(static_cast<size_t>(tiles), -1);
    stored_.assign(static_cast<size_t>(tiles), 0);
    tile_of_slot_.assign(static_cast<size_t>(slots), -1);
    changed_.assign(static_cast<size_t>(slots), 0);
    used_.assign(static_cast<size_t>(slots), 0);
    return S_OK;
  }

  const CellGrid& Grid() const { return grid_; }
  Cell Get(int column, int row) { return cells_[Place(column, row, false)]; }
  void Set(int column, int row, Cell value) { cells_[Place(column, row, true)] = value; }
  Cell Get(int64_t index) { return Get(static_cast<int>(index % grid_.width), static_cast<int>(index / grid_.width)); }
  void Set(int64_t index, Cell value) {
    Set(static_cast<int>(index % grid_.width), static_cast<int>(index / grid_.width), value);
  }
  // For the writing of an output, which reads every cell once.
  Cell operator[](int64_t index) const { return const_cast<TiledGrid*>(this)->Get(index); }

 private:
  // The cell's place in `cells_`, with its tile brought in.
  size_t Place(int column, int row, bool changing) {
    if (file_ < 0) return static_cast<size_t>(row) * grid_.width + column;
    const int64_t tile = int64_t{row / kTileSide} * across_ + column / kTileSide;
    int32_t slot = slot_of_tile_[tile];
    if (slot < 0) slot = BringIn(tile);
    used_[slot] = 1;
    if (changing) changed_[slot] = 1;
    return static_cast<size_t>(slot * kTileCells + (row % kTileSide) * kTileSide + column % kTileSide);
  }

  // The slot of the tile that the clock's hand finds first not used since it last passed, emptied for `tile`.
  int32_t BringIn(int64_t tile) {
    const int32_t slots = static_cast<int32_t>(tile_of_slot_.size());
    while (used_[hand_]) {
      used_[hand_] = 0;
      hand_ = (hand_ + 1) % slots;
    }
    const int32_t slot = hand_;
    hand_ = (hand_ + 1) % slots;
    const int64_t bytes = kTileCells * static_cast<int64_t>(sizeof(Cell));
    Cell* cells = cells_.data() + slot * kTileCells;
    if (const int64_t old = tile_of_slot_[slot]; old >= 0) {
      if (changed_[slot]) {
        WriteWhole(file_, cells, bytes, old * bytes);
        stored_[old] = 1;
      }
      slot_of_tile_[old] = -1;
    }
    if (stored_[tile]) {
      ReadWhole(file_, cells, bytes, tile * bytes);
    } else {
      std::fill(cells, cells + kTileCells, fill_);
    }
    slot_of_tile_[tile] = slot;
    tile_of_slot_[slot] = tile;
    changed_[slot] = 0;
    return slot;
  }

  CellGrid grid_;
  Cell fill_{};
  std::vector<Cell> cells_;  // The whole grid, row after row, or the slots of the tiles in memory.
  int file_ = -1;
  int across_ = 0;
  std::vector<int32_t> slot_of_tile_;
  std::vector<uint8_t> stored_;  // Whether the tile is in its file; one that is not holds `fill_` alone.
  std::vector<int64_t> tile_of_slot_;
  std::vector<uint8_t> changed_;
  std::vector<uint8_t> used_;
  int32_t hand_ = 0;
};

}  // namespace zandrel
