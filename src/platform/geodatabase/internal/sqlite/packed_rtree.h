#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

struct sqlite3;

namespace zandrel {

// Fills the empty index `rtree`, a table of SQLite's rtree module with the columns (id, minx, maxx, miny, maxy), with
// the `count` boxes that `boxes_sql` selects as those five columns, ordered by minx + maxx. The tree is built from the
// bottom, sort-tile-recursive: the boxes go in vertical slices, each slice by its boxes' y into full leaves, and the
// leaves' boxes the same way into the nodes above, up to the root. The module itself inserts a box at a time, which
// touches its nodes at random and takes several times as long. Only one slice of boxes and the nodes above the leaves
// (a fiftieth as many) are held; the ordering is the database's, which keeps what does not fit in its cache on disk.
HRESULT FillRTreeInBulk(sqlite3* connection, const std::string& rtree, const std::string& boxes_sql, int64_t count);

}  // namespace zandrel
