#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/workspace.h"

// The SQL of branch versions over one table that takes part: its history, the moments of its insertions
// ("GDB_Inserts") and the rows of the versions ("GDB_Branch_<table>").
namespace zandrel {

// The SQL connection of a geodatabase that holds versions.
inline Database& SqlOf(Workspace& workspace) { return *workspace.Storage().Sql(); }

inline constexpr int64_t kPresent = std::numeric_limits<int64_t>::max();

struct BranchTable {
  std::string name;  // As stored.
  std::string object_id;
  std::vector<std::string> columns;  // Those of the table that its history has too, the object ID among them.
  // A table of the geodatabase's own, outside the catalog, whose rows triggers of the other tables write.
  bool derived = false;

  std::string Quoted() const;
  std::string History() const;
  std::string Branch() const;
  std::string ColumnList(std::string_view prefix = "") const;
  // The newest row of each object ID of a version up to a moment: ?1 the version's GUID, ?2 the moment.
  std::string NewestBranchRows() const;
};

HRESULT LoadBranchTable(Workspace& workspace, std::string_view name, BranchTable& table);
// The highest object ID among the table's rows, 0 when it has none.
HRESULT LastObjectId(Database& database, const BranchTable& table, int64_t& last);
// The derived tables that take part, as stored.
HRESULT ListDerivedTables(Database& database, std::vector<std::string>& names);
// Registers a derived table, archives its edits and, when the geodatabase holds versions, makes it take part.
HRESULT RegisterDerivedTable(Database& database, const std::string& name);
// When the geodatabase holds versions, makes a table that has archiving take part at once, so that none of its edits
// goes unrecorded until the versions are next opened. For a table whose schema just changed; `name` as stored.
HRESULT PrepareBranching(Database& database, const std::string& name, const std::string& object_id);
// E_FAIL while branch versions hold rows of the table, which would be lost with its archiving or its name; `change`
// names what is refused.
HRESULT CheckNoBranchRows(Database& database, const std::string& name, std::string_view change);
// After a table without branch rows was renamed: what the versions record of it goes under the new name.
HRESULT RenameBranching(Database& database, const std::string& name, const std::string& new_name,
                        const std::string& object_id);
// The branch table with the table's columns, and the triggers that record the default's insertions and moment.
HRESULT InstallBranching(Database& database, const BranchTable& table);
HRESULT IsBranchingInstalled(Database& database, const BranchTable& table, bool& installed);

// The newest row of each object ID of a version up to a moment, by object ID.
struct BranchRow {
  int64_t id = 0;  // In the branch table.
  int64_t object_id = 0;
  bool deleted = false;
};
HRESULT ReadNewestRows(Database& database, const BranchTable& table, const std::string& version, int64_t moment,
                       std::vector<BranchRow>& rows);

// Whether the default had the row at `moment`.
HRESULT ExistedAt(Database& database, const BranchTable& table, int64_t object_id, int64_t moment, bool& existed);
// Makes the table hold the default as it was at `moment`.
HRESULT RestoreDefaultAt(Database& database, const BranchTable& table, int64_t moment);
// Puts the version's newest rows up to `moment` over what the table holds.
HRESULT ApplyBranchRows(Database& database, const BranchTable& table, const std::string& version, int64_t moment);

}  // namespace zandrel
