#include "platform/geodatabase/internal/sqlite/packed_rtree.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

// A node is a blob: its depth (read in the root only) and its number of cells, each 2 bytes, then the cells, each an
// 8-byte row or child number and four 4-byte floats, all big-endian.
constexpr size_t kNodeHeaderBytes = 4;
constexpr size_t kCellBytes = 8 + 4 * 4;
constexpr int64_t kRootNode = 1;

// minx, maxx, miny, maxy, rounded outwards to floats as the module rounds them.
using Box = std::array<float, 4>;

struct Cell {
  int64_t id = 0;  // A row in a leaf, a node above.
  Box box{};
};

constexpr double kLargestFloat = std::numeric_limits<float>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

float Down(double value) {
  if (value > kLargestFloat) return std::numeric_limits<float>::max();
  if (value < -kLargestFloat) return -kInfinity;
  const auto rounded = static_cast<float>(value);
  return rounded > value ? std::nextafter(rounded, -kInfinity) : rounded;
}

float Up(double value) {
  if (value < -kLargestFloat) return std::numeric_limits<float>::lowest();
  if (value > kLargestFloat) return kInfinity;
  const auto rounded = static_cast<float>(value);
  return rounded < value ? std::nextafter(rounded, kInfinity) : rounded;
}

// The middle of a box in one axis. A box from one infinity to the other has none, and sorts as if at 0.
float Middle(float low, float high) {
  const float middle = low / 2 + high / 2;
  return std::isnan(middle) ? 0 : middle;
}

float CentreY(const Cell& cell) { return Middle(cell.box[2], cell.box[3]); }
float CentreX(const Cell& cell) { return Middle(cell.box[0], cell.box[1]); }

void PutBigEndian(std::string& blob, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) blob[at + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

class NodeWriter {
 public:
  NodeWriter(sqlite3* connection, const std::string& rtree, size_t node_bytes)
      : database_(connection),
        rtree_(rtree),
        node_bytes_(node_bytes),
        capacity_((node_bytes - kNodeHeaderBytes) / kCellBytes) {}

  size_t Capacity() const { return capacity_; }

  HRESULT Prepare() {
    const auto prepare = [&](std::string_view suffix, std::string_view sql, Statement& statement) {
      return database_.Prepare(fmt::format(fmt::runtime(sql), QuoteIdentifier(rtree_ + std::string(suffix))), {},
                               statement);
    };
    RETURN_IF_FAILED(prepare("_node", "INSERT INTO {} (data, nodeno) VALUES (?, ?)", insert_node_));
    RETURN_IF_FAILED(prepare("_node", "UPDATE {} SET data = ? WHERE nodeno = 1", update_root_));
    RETURN_IF_FAILED(prepare("_rowid", "INSERT INTO {} (rowid, nodeno) VALUES (?, ?)", insert_row_));
    return prepare("_parent", "INSERT INTO {} (nodeno, parentnode) VALUES (?, ?)", insert_parent_);
  }

  // Writes the cells as one node `depth` levels above the leaves, the root when `depth` is the tree's depth: the cell
  // of the node for the level above.
  HRESULT Write(std::span<const Cell> cells, int depth, bool is_root, Cell& written) {
    written = {.id = is_root ? kRootNode : next_node_++,
               .box = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}};
    std::string blob(node_bytes_, '\0');
    PutBigEndian(blob, 0, is_root ? depth : 0, 2);
    PutBigEndian(blob, 2, cells.size(), 2);
    size_t at = kNodeHeaderBytes;
    for (const Cell& cell : cells) {
      PutBigEndian(blob, at, static_cast<uint64_t>(cell.id), 8);
      for (size_t i = 0; i < 4; ++i) PutBigEndian(blob, at + 8 + 4 * i, std::bit_cast<uint32_t>(cell.box[i]), 4);
      at += kCellBytes;
      for (size_t i = 0; i < 4; i += 2) {
        written.box[i] = std::min(written.box[i], cell.box[i]);
        written.box[i + 1] = std::max(written.box[i + 1], cell.box[i + 1]);
      }
      Statement& link = depth == 0 ? insert_row_ : insert_parent_;
      RETURN_IF_FAILED(database_.Run(link.get(), {cell.id, written.id}));
    }
    sqlite3_stmt* statement = is_root ? update_root_.get() : insert_node_.get();
    sqlite3_reset(statement);
    sqlite3_bind_blob64(statement, 1, blob.data(), blob.size(), SQLITE_TRANSIENT);
    if (!is_root) sqlite3_bind_int64(statement, 2, written.id);
    HRESULT hr = S_OK;
    while ((hr = database_.Step(statement)) == S_OK) {
    }
    return FAILED(hr) ? hr : S_OK;
  }

 private:
  Database database_;
  std::string rtree_;
  size_t node_bytes_;
  size_t capacity_;
  int64_t next_node_ = kRootNode + 1;
  Statement insert_node_;
  Statement update_root_;
  Statement insert_row_;
  Statement insert_parent_;
};

// Slices of whole nodes: about as many slices as there are nodes in a slice.
size_t SliceCells(size_t cells, size_t capacity) {
  const size_t nodes = (cells + capacity - 1) / capacity;
  const auto slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
  return (nodes + slices - 1) / slices * capacity;
}

// Writes a slice, already in x, as nodes in y; their cells go to `above`.
HRESULT WriteSlice(NodeWriter& writer, std::vector<Cell>& slice, int depth, std::vector<Cell>& above) {
  std::ranges::sort(slice, {}, CentreY);
  for (size_t start = 0; start < slice.size(); start += writer.Capacity()) {
    const size_t end = std::min(slice.size(), start + writer.Capacity());
    RETURN_IF_FAILED(writer.Write(std::span(slice).subspan(start, end - start), depth, false, above.emplace_back()));
  }
  slice.clear();
  return S_OK;
}

// Each box that the statement selects, in its order.
template <class Visit>
HRESULT ForEachBox(Database& database, const std::string& boxes_sql, Visit&& visit) {
  Statement boxes;
  RETURN_IF_FAILED(database.Prepare(boxes_sql, {}, boxes));
  const auto column = [&](int index) { return sqlite3_column_double(boxes.get(), index); };
  HRESULT hr = S_OK;
  while ((hr = database.Step(boxes.get())) == S_OK) {
    RETURN_IF_FAILED(visit(Cell{.id = sqlite3_column_int64(boxes.get(), 0),
                                .box = {Down(column(1)), Up(column(2)), Down(column(3)), Up(column(4))}}));
  }
  return FAILED(hr) ? hr : S_OK;
}

// The leaves, from the boxes in x, slice by slice; their cells go to `above`.
HRESULT WriteLeaves(Database& database, const std::string& boxes_sql, int64_t count, NodeWriter& writer,
                    std::vector<Cell>& above) {
  const size_t slice_cells = SliceCells(static_cast<size_t>(count), writer.Capacity());
  std::vector<Cell> slice;
  slice.reserve(slice_cells);
  RETURN_IF_FAILED(ForEachBox(database, boxes_sql, [&](const Cell& cell) {
    slice.push_back(cell);
    return slice.size() == slice_cells ? WriteSlice(writer, slice, 0, above) : S_OK;
  }));
  return slice.empty() ? S_OK : WriteSlice(writer, slice, 0, above);
}

// The levels above, which are held whole, up to the root.
HRESULT WriteLevels(NodeWriter& writer, std::vector<Cell> cells, int depth) {
  while (cells.size() > writer.Capacity()) {
    std::ranges::sort(cells, {}, CentreX);
    const size_t slice_cells = SliceCells(cells.size(), writer.Capacity());
    std::vector<Cell> above;
    for (size_t start = 0; start < cells.size(); start += slice_cells) {
      std::vector<Cell> slice(cells.begin() + static_cast<ptrdiff_t>(start),
                              cells.begin() + static_cast<ptrdiff_t>(std::min(cells.size(), start + slice_cells)));
      RETURN_IF_FAILED(WriteSlice(writer, slice, depth, above));
    }
    cells = std::move(above);
    ++depth;
  }
  Cell root;
  return writer.Write(cells, depth, true, root);
}

}  // namespace

HRESULT FillRTreeInBulk(sqlite3* connection, const std::string& rtree, const std::string& boxes_sql, int64_t count) {
  if (count <= 0) return S_OK;
  Database database(connection);
  FieldValue node_bytes;
  RETURN_IF_FAILED(database.QueryValue(
      fmt::format("SELECT length(data) FROM {} WHERE nodeno = 1", QuoteIdentifier(rtree + "_node")), {}, node_bytes));
  const auto* bytes = std::get_if<int64_t>(&node_bytes);
  if (!bytes || *bytes < static_cast<int64_t>(kNodeHeaderBytes + 2 * kCellBytes)) {
    return Fail(E_FAIL, "The spatial index '{}' has no root to build on.", rtree);
  }
  NodeWriter writer(connection, rtree, static_cast<size_t>(*bytes));
  RETURN_IF_FAILED(writer.Prepare());
  ScopedTransaction transaction(database);
  RETURN_IF_FAILED(transaction.Begin());
  std::vector<Cell> cells;
  if (count <= static_cast<int64_t>(writer.Capacity())) {
    // The one leaf is the root.
    RETURN_IF_FAILED(ForEachBox(database, boxes_sql, [&](const Cell& cell) {
      cells.push_back(cell);
      return cells.size() <= writer.Capacity() ? S_OK : Fail(E_FAIL, "The table has more rows than it counted.");
    }));
    RETURN_IF_FAILED(WriteLevels(writer, std::move(cells), 0));
  } else {
    RETURN_IF_FAILED(WriteLeaves(database, boxes_sql, count, writer, cells));
    RETURN_IF_FAILED(WriteLevels(writer, std::move(cells), 1));
  }
  return transaction.Commit();
}

}  // namespace zandrel
