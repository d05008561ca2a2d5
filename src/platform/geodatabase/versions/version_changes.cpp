// The differences of a branch version from the default, and its reconcile with it.

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/version_locks.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"
#include "platform/geodatabase/versions/internal/default_change.h"
#include "platform/geodatabase/versions/internal/raw_rows.h"
#include "platform/geodatabase/versions/versions.h"

namespace zandrel {
namespace {

// The object IDs that the default changed after `after` up to `until`.
HRESULT ReadDefaultChanges(Database& database, const BranchTable& table, int64_t after, int64_t until,
                           std::vector<int64_t>& object_ids) {
  std::vector<Row> found;
  // UNION joins the rows added in the window with those whose history row ended in it, and lists
  // an object ID once however often it changed. The window is open at its start: with `after` 5
  // and `until` 8, a change at 5 is left out and one at 8 is taken.
  RETURN_IF_FAILED(database.Query(
      fmt::format("SELECT object_id FROM GDB_Inserts WHERE dataset = ?1 AND moment > ?2 AND moment <= ?3 UNION"
                  " SELECT {} FROM {} WHERE GDB_TO_DATE > ?2 AND GDB_TO_DATE <= ?3 ORDER BY 1",
                  QuoteIdentifier(table.object_id), table.History()),
      {table.name, after, until}, found));
  object_ids.clear();
  for (const Row& row : found) object_ids.push_back(IntegerOf(row[0]));
  return S_OK;
}

// The default's row as it was at `moment`; an empty row when it had none.
HRESULT ReadDefaultRowAt(Database& database, const BranchTable& table, int64_t object_id, int64_t moment, RawRow& row) {
  row.clear();
  bool existed = false;
  // Asked first, because a row added after `moment` would otherwise be found below and its later
  // values taken for those of that moment.
  RETURN_IF_FAILED(ExistedAt(database, table, object_id, moment, existed));
  if (!existed) return S_OK;
  const std::string oid = QuoteIdentifier(table.object_id);
  std::vector<RawRow> rows;
  // The history row that ended first after `moment` was in force at that moment. With rows ended
  // at 5 and 9, moment 4 finds the first and moment 5 the second; moment 9 finds none, so the
  // values still stand in the table itself.
  RETURN_IF_FAILED(QueryRaw(database,
                            fmt::format("SELECT {} FROM {} WHERE {} = ? AND GDB_TO_DATE > ? ORDER BY GDB_TO_DATE, "
                                        "rowid LIMIT 1",
                                        table.ColumnList(), table.History(), oid),
                            {object_id, moment}, rows));
  if (rows.empty()) {
    RETURN_IF_FAILED(QueryRaw(database,
                              fmt::format("SELECT {} FROM {} WHERE {} = ?", table.ColumnList(), table.Quoted(), oid),
                              {object_id}, rows));
  }
  if (!rows.empty()) row = std::move(rows[0]);
  return S_OK;
}

// Reads by the branch row's ID, as one object can have several branch rows. The columns come in
// the order of ColumnList, as in ReadDefaultRowAt, so the rows can be compared by index.
HRESULT ReadBranchRow(Database& database, const BranchTable& table, int64_t id, RawRow& row) {
  std::vector<RawRow> rows;
  RETURN_IF_FAILED(
      QueryRaw(database, fmt::format("SELECT {} FROM {} WHERE GDB_BRANCH_ID = ?", table.ColumnList(), table.Branch()),
               {id}, rows));
  row = rows.empty() ? RawRow() : std::move(rows[0]);
  return S_OK;
}

// The fields that both sides changed to different values; all fields for a row that one side deleted.
std::vector<std::string> ConflictingFields(const BranchTable& table, const RawRow& base, const RawRow& mine,
                                           const RawRow& theirs) {
  std::vector<std::string> fields;
  if (base.empty() || mine.empty() || theirs.empty()) return table.columns;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    // A comparison of three values: from a base of 1, the values 2 and 3 conflict, 2 and 2 agree,
    // and with 2 and 1 only one side changed.
    if (!SameValue(mine[i], base[i]) && !SameValue(theirs[i], base[i]) && !SameValue(mine[i], theirs[i])) {
      fields.push_back(table.columns[i]);
    }
  }
  return fields;
}

std::string ConflictKind(const RawRow& mine, const RawRow& theirs) {
  if (mine.empty()) return "delete-update";
  if (theirs.empty()) return "update-delete";
  return "update-update";
}

// What a reconcile found in one table and the others: the rows that both sides changed, and the version's rows that
// take the default's changes of the fields that the version left.
struct Conflict {
  std::string table;
  int64_t object_id;
  std::string kind;
  // Can be empty: unless detection is by attribute, a row is a conflict even when the sides
  // changed different fields.
  std::vector<std::string> fields;
};
struct Merged {
  BranchTable table;
  int64_t object_id;
  std::vector<RawRow> values;
};
// Gathered over all tables before anything is written, so that Reconcile can still give up and
// leave the database as it was.
struct ReconcileFindings {
  std::vector<Conflict> conflicts;
  std::vector<Merged> merged;
};

// The moments that a reconcile compares: the version's base, and the default's present.
struct ReconcileMoments {
  std::string version;  // The version's GUID as text.
  int64_t base = 0;
  int64_t present = 0;
};

// A row of the version that the default changed since the base: a conflict, merged when detected by attribute.
HRESULT CompareRow(Database& database, const BranchTable& table, std::string_view name, const BranchRow& row,
                   const ReconcileMoments& moments, ConflictDetection detection, ReconcileFindings& findings) {
  // The row as the default had it at the version's base, as the version has it, and as the default
  // has it now. Each stays empty where the row does not exist.
  RawRow base;
  RawRow version;
  RawRow current;
  RETURN_IF_FAILED(ReadDefaultRowAt(database, table, row.object_id, moments.base, base));
  RETURN_IF_FAILED(ReadDefaultRowAt(database, table, row.object_id, kPresent, current));
  // The branch row of a deletion still holds the last values, so it is not read: an empty
  // `version` stands for the deletion.
  if (!row.deleted) RETURN_IF_FAILED(ReadBranchRow(database, table, row.id, version));
  if (base.empty() && version.empty()) return S_OK;  // Added and deleted in the version alone.
  // Triggers and validations on both sides that derived the same state agree: a dirty area that both cleared.
  if (table.derived && version.size() == current.size() &&
      std::ranges::equal(version, current, [](const auto& a, const auto& b) { return SameValue(a, b); })) {
    return S_OK;
  }
  std::vector<std::string> fields = ConflictingFields(table, base, version, current);
  std::string kind = ConflictKind(version, current);  // Before the merge below takes the rows' values.
  if (detection == ConflictDetection::kByAttribute && !base.empty() && !version.empty() && !current.empty()) {
    // The default's changes of the fields that the version left come into the version's row.
    for (size_t i = 0; i < version.size(); ++i) {
      // With base (1, a), version (2, a) and default (1, b), the version's row becomes (2, b) and
      // no conflict is left. A field that both sides changed to different values keeps the
      // version's. The move takes values out of `current`, which is not read afterwards.
      if (SameValue(version[i], base[i])) version[i] = std::move(current[i]);
    }
    // Added even when some fields conflict, so that the default's other changes still arrive. The
    // values follow separately because a RawRow owns its values and cannot be copied out of a
    // braced list.
    findings.merged.push_back({table, row.object_id});
    findings.merged.back().values.push_back(std::move(version));
    if (fields.empty()) return S_OK;
  }
  findings.conflicts.push_back({std::string(name), row.object_id, std::move(kind), std::move(fields)});
  return S_OK;
}

// Only rows that both sides touched are compared. A row that the default alone changed needs no
// copy: ShowInTables lays out the default as of the version's base, and the reconcile moves that
// base to the present.
HRESULT CompareTable(Database& database, const BranchTable& table, std::string_view name,
                     const ReconcileMoments& moments, ConflictDetection detection, ReconcileFindings& findings) {
  std::vector<BranchRow> mine;
  std::vector<int64_t> theirs;
  RETURN_IF_FAILED(ReadNewestRows(database, table, moments.version, kPresent, mine));
  RETURN_IF_FAILED(ReadDefaultChanges(database, table, moments.base, moments.present, theirs));
  const std::set<int64_t> changed(theirs.begin(), theirs.end());
  for (const BranchRow& row : mine) {
    if (changed.contains(row.object_id)) {
      RETURN_IF_FAILED(CompareRow(database, table, name, row, moments, detection, findings));
    }
  }
  return S_OK;
}

// The merged rows become the version's newest, at a new moment of the version.
HRESULT WriteMerged(Workspace& workspace, Database& database, const std::string& version,
                    const std::vector<Merged>& merged) {
  int64_t moment = 0;
  RETURN_IF_FAILED(GetCurrentGeneration(workspace, moment));
  // With nothing merged, the version's moment stays as it was.
  if (merged.empty()) return S_OK;
  for (const Merged& row : merged) {
    // One placeholder for each column, so two columns give "?, ?". GDB_DELETED is a literal 0,
    // since CompareRow merges only rows that the version still has.
    const std::string placeholders = Join(std::vector<std::string>(row.table.columns.size(), "?"), ", ");
    RETURN_IF_FAILED(ExecuteRaw(database,
                                fmt::format("INSERT INTO {} (GDB_VERSION, GDB_MOMENT, GDB_OBJECT_ID, GDB_DELETED, {})"
                                            " VALUES (?, ?, ?, 0, {})",
                                            row.table.Branch(), row.table.ColumnList(), placeholders),
                                {version, moment, row.object_id}, row.values));
  }
  return database.Execute("UPDATE GDB_Versions SET moment = ? WHERE guid = ?", {moment, version});
}

// The conflicts of this reconcile replace those of the one before.
HRESULT WriteConflicts(Database& database, const std::string& version, const std::vector<Conflict>& conflicts,
                       int64_t present) {
  // Runs even when `conflicts` is empty, so that a reconcile without conflicts clears the earlier
  // ones.
  RETURN_IF_FAILED(database.Execute("DELETE FROM GDB_Conflicts WHERE version = ?", {version}));
  for (const Conflict& conflict : conflicts) {
    RETURN_IF_FAILED(database.Execute(
        "INSERT INTO GDB_Conflicts VALUES (?, ?, ?, ?, ?, ?)",
        {version, conflict.table, conflict.object_id, conflict.kind, Join(conflict.fields, ","), present}));
  }
  return S_OK;
}

}  // namespace

// A branch is compared with the default at the version's base, and `from` plays no part; the
// default is compared with itself at two moments. A `to` of zero or less means the present.
HRESULT Version::GetDifferences(std::string_view name, int64_t from, int64_t to, DifferenceType type,
                                std::vector<int64_t>& object_ids) {
  Database& database = SqlOf(GetWorkspace());
  BranchTable table;
  RETURN_IF_FAILED(CheckAccess(false));
  RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), name, table));
  object_ids.clear();
  if (!is_default_) {
    std::vector<BranchRow> rows;
    RETURN_IF_FAILED(ReadNewestRows(database, table, ToString(guid_), to > 0 ? to : kPresent, rows));
    for (const BranchRow& row : rows) {
      bool existed = false;
      RETURN_IF_FAILED(ExistedAt(database, table, row.object_id, base_moment_, existed));
      const DifferenceType kind = row.deleted ? DifferenceType::kDelete
                                  : existed   ? DifferenceType::kUpdate
                                              : DifferenceType::kInsert;
      // A deleted row that the default did not have at the base was added and deleted in the
      // version, which is no difference.
      if (kind == type && (existed || !row.deleted)) object_ids.push_back(row.object_id);
    }
    return S_OK;
  }
  const int64_t until = to > 0 ? to : kPresent;
  // Equal moments ask for the changes of that one moment: 7 and 7 compare the state at 6 with that
  // at 7. Without the step back the window would be empty.
  const int64_t before = from == to ? to - 1 : from;
  std::vector<int64_t> changed;
  RETURN_IF_FAILED(ReadDefaultChanges(database, table, before, until, changed));
  for (const int64_t object_id : changed) {
    bool existed_before = false;
    bool exists_after = false;
    RETURN_IF_FAILED(ExistedAt(database, table, object_id, before, existed_before));
    RETURN_IF_FAILED(ExistedAt(database, table, object_id, until, exists_after));
    // Added and deleted between the two moments, so neither state shows the row.
    if (!existed_before && !exists_after) continue;
    const DifferenceType kind = !existed_before ? DifferenceType::kInsert
                                : exists_after  ? DifferenceType::kUpdate
                                                : DifferenceType::kDelete;
    if (kind == type) object_ids.push_back(object_id);
  }
  return S_OK;
}

// The rows are read through the opened table, so the tables first take on the state at `to`, in a
// transaction that is not committed. `from` plays no part, as only the state at the end is
// returned.
HRESULT Version::GetDifferenceRows(std::string_view name, int64_t from, int64_t to, DifferenceType type,
                                   const std::vector<int64_t>& object_ids, std::vector<Row>& rows) {
  (void)from;
  Database& database = SqlOf(GetWorkspace());
  BranchTable table;
  TablePtr opened;
  RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), name, table));
  RETURN_IF_FAILED(GetWorkspace().OpenTable(name, opened));
  const int64_t until = to > 0 ? to : kPresent;
  const std::string oid = QuoteIdentifier(table.object_id);

  ScopedTransaction view(database);
  RETURN_IF_FAILED(view.Begin());
  RETURN_IF_FAILED(ShowInTables(until));
  if (type == DifferenceType::kDelete) {
    // The last values of the deleted rows stand in the table for as long as they are read.
    for (const int64_t object_id : object_ids) {
      // For the default, the last values are in the history row that ended latest up to `until`:
      // of ends at 3 and 8, `until` 7 takes the first and 8 the second. A version has them in its
      // newest branch row, because VersionEditScope::Commit stores a deletion with the values that
      // the row had.
      const std::string source =
          is_default_ ? fmt::format(
                            "SELECT {} FROM {} WHERE {} = ?1 AND GDB_TO_DATE <= ?2 ORDER BY GDB_TO_DATE DESC,"
                            " rowid DESC LIMIT 1",
                            table.ColumnList(), table.History(), oid)
                      : fmt::format("SELECT {} FROM ({}) WHERE GDB_OBJECT_ID = ?1", table.ColumnList(),
                                    fmt::format("SELECT * FROM {} b WHERE GDB_VERSION = ?3 AND GDB_MOMENT <= ?2 AND "
                                                "GDB_BRANCH_ID = (SELECT max(GDB_BRANCH_ID) FROM {} n WHERE "
                                                "n.GDB_VERSION = ?3 AND n.GDB_OBJECT_ID = b.GDB_OBJECT_ID AND "
                                                "n.GDB_MOMENT <= ?2)",
                                                table.Branch(), table.Branch()));
      RETURN_IF_FAILED(
          database.Execute(fmt::format("INSERT INTO {} ({}) {}", table.Quoted(), table.ColumnList(), source),
                           {object_id, until, ToString(guid_)}));
    }
  }
  rows.clear();
  for (const int64_t object_id : object_ids) RETURN_IF_FAILED(opened->GetRow(object_id, rows.emplace_back()));
  return S_OK;  // The view is rolled back.
}

// Starts what Reconcile and PostSelected have in common. The lock and the transaction live in
// `change`, so they outlast this call, and a caller that returns without EndDefaultChange commits
// nothing.
HRESULT Version::BeginDefaultChange(bool lock_default, DefaultChange& change) {
  RETURN_IF_FAILED(RequireBranch());
  RETURN_IF_FAILED(CheckAccess(true));
  VersionPtr target;
  RETURN_IF_FAILED(catalog_->DefaultVersion(target));
  if (lock_default && FAILED(change.lock.StartApplock(GetWorkspace(), target->Guid(), true))) {
    return Fail(E_SHARINGVIOLATION, "The default version is being reconciled or posted.");
  }
  change.database = &SqlOf(GetWorkspace());
  RETURN_IF_FAILED(change.transaction.emplace(*change.database).Begin());
  // Refreshed inside the transaction, so that the version's base and the default's present moment
  // are taken from the same state of the database.
  RETURN_IF_FAILED(Refresh());
  return catalog_->GetDefaultMoment(change.present);
}

// The version is reconciled with the default at `base`.
HRESULT Version::EndDefaultChange(DefaultChange& change, int64_t base) {
  // Shares the transaction of the rows written before it, so the base moves together with them or
  // not at all.
  RETURN_IF_FAILED(
      change.database->Execute("UPDATE GDB_Versions SET base_moment = ? WHERE guid = ?", {base, ToString(guid_)}));
  RETURN_IF_FAILED(change.transaction->Commit());
  return Refresh();
}

// Compares all tables first and writes afterwards. Conflicts do not stop the reconcile unless the
// caller asks for that: the version's values stay, the conflicts are recorded and the base moves
// on.
HRESULT Version::Reconcile(const ReconcileOptions& options, bool& has_conflicts) {
  has_conflicts = false;
  DefaultChange change;
  RETURN_IF_FAILED(BeginDefaultChange(options.lock_default, change));
  Database& database = *change.database;
  const ReconcileMoments moments{ToString(guid_), base_moment_, change.present};
  ReconcileFindings findings;
  std::vector<std::string> tables;
  RETURN_IF_FAILED(catalog_->GetVersionedTables(tables));
  for (const std::string& name : tables) {
    BranchTable table;
    RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), name, table));
    RETURN_IF_FAILED(CompareTable(database, table, name, moments, options.detection, findings));
  }
  // Set before the early return, which reports S_OK: the caller learns of the conflicts from this
  // flag alone.
  has_conflicts = !findings.conflicts.empty();
  if (has_conflicts && options.abort_if_conflicts) return S_OK;  // The transaction is rolled back.

  RETURN_IF_FAILED(WriteMerged(GetWorkspace(), database, moments.version, findings.merged));
  RETURN_IF_FAILED(WriteConflicts(database, moments.version, findings.conflicts, change.present));
  // With a base of 4 and a present of 9, the base becomes 9, and the next reconcile looks only at
  // what the default changed after 9.
  return EndDefaultChange(change, change.present);
}

}  // namespace zandrel
