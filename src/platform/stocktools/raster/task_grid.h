#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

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

}  // namespace zandrel
