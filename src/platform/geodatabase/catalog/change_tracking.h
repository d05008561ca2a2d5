#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/table.h"

// Each saved edit session, or edit outside one, is one generation of its geodatabase. Generations only grow, and
// follow the clock: one is never less than the milliseconds since 1970 at which it began.
namespace zandrel {

// Inside an edit session, that session's own. To get a generation and the changes up to exactly it, ask for both in
// one.
HRESULT GetCurrentGeneration(Workspace& workspace, int64_t& generation);

// Marks the edits of the running edit session as a replica's, so that they are not sent back to it.
HRESULT SetEditOrigin(Workspace& workspace, std::string_view replica_id);

struct ChangedRow {
  int64_t object_id = 0;
  std::string global_id;  // Empty when the table has none.

  friend bool operator==(const ChangedRow&, const ChangedRow&) = default;
};

// The net effect, by object ID: a row is in one list at most, and in none when it both came and went.
struct TableChanges {
  std::vector<ChangedRow> inserts;
  std::vector<ChangedRow> updates;
  std::vector<ChangedRow> deletes;
};

// What has changed after the generation `since`, for a replica or, with an empty ID, for anyone. The table must have
// replica tracking.
HRESULT GetChanges(const Table& table, int64_t since, std::string_view replica_id, TableChanges& changes);

}  // namespace zandrel
