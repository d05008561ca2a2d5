/*
 * Keeps the edits of branch versions beside each table and rebuilds past or branched states from
 * them with SQL. Loading a table fills a BranchTable with its stored name, object ID column and
 * the columns shared with its history, and the other functions build their statements from it.
 * Installation creates the branch table and the triggers that note insertions and the default's
 * moment. Those notes and the history then let the default be restored to a moment, after which a
 * version's newest rows can be laid over it; in that order the table shows the version.
 */
#include "platform/geodatabase/versions/internal/branch_tables.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/tracking_triggers.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

HRESULT ReadColumns(Database& database, const std::string& table, std::vector<std::string>& names,
                    std::vector<std::string>* types = nullptr) {
  std::vector<Row> rows;
  RETURN_IF_FAILED(database.Query(fmt::format("PRAGMA table_info({})", QuoteIdentifier(table)), {}, rows));
  names.clear();
  for (const Row& row : rows) {
    names.push_back(TextOf(row[1]));
    if (types) types->push_back(TextOf(row[2]));
  }
  return S_OK;
}

}  // namespace

std::string BranchTable::Quoted() const { return QuoteIdentifier(name); }
std::string BranchTable::History() const { return QuoteIdentifier(HistoryTableName(name)); }
std::string BranchTable::Branch() const { return QuoteIdentifier("GDB_Branch_" + name); }

// The prefix stays outside the quotes, so that "h." is read as a table alias and not as part of
// the column's name.
std::string BranchTable::ColumnList(std::string_view prefix) const {
  std::vector<std::string> quoted;
  quoted.reserve(columns.size());
  for (const std::string& column : columns) quoted.push_back(std::string(prefix) + QuoteIdentifier(column));
  return Join(quoted, ", ");
}

// The highest GDB_BRANCH_ID within the moment wins. If object 7 has row 3 at moment 10 and row 5
// at moment 20, asking for moment 15 gives row 3, because row 5 is too late to displace it; asking
// for 20 gives row 5. Rows marked deleted come back too, so callers must look at GDB_DELETED.
std::string BranchTable::NewestBranchRows() const {
  return fmt::format(
      "SELECT * FROM {0} b WHERE b.GDB_VERSION = ?1 AND b.GDB_MOMENT <= ?2 AND NOT EXISTS (SELECT 1 FROM {0} n"
      " WHERE n.GDB_VERSION = b.GDB_VERSION AND n.GDB_OBJECT_ID = b.GDB_OBJECT_ID AND n.GDB_MOMENT <= ?2"
      " AND n.GDB_BRANCH_ID > b.GDB_BRANCH_ID)",
      Branch());
}

namespace {

// The columns that the table and its history share.
HRESULT ReadBranchColumns(Database& database, BranchTable& table) {
  std::vector<std::string> columns;
  std::vector<std::string> history;
  RETURN_IF_FAILED(ReadColumns(database, table.name, columns));
  RETURN_IF_FAILED(ReadColumns(database, HistoryTableName(table.name), history));
  // Names are matched without regard to case, and the table's own order is kept. A column missing
  // from the history is left out, since the copies from the history name these columns on both
  // sides.
  const std::set<std::string, LessNoCase> archived(history.begin(), history.end());
  table.columns.clear();
  for (const std::string& column : columns) {
    if (archived.contains(column)) table.columns.push_back(column);
  }
  return S_OK;
}

}  // namespace

namespace {

constexpr std::string_view kDerivedTables = "GDB_DerivedTables";

// S_FALSE when the table is none of the derived ones.
HRESULT LoadDerivedTable(Database& database, std::string_view name, BranchTable& table) {
  // S_FALSE counts as success for RETURN_IF_FAILED, so the caller has to compare with it
  // explicitly.
  if (!database.HasTable(kDerivedTables)) return S_FALSE;
  std::vector<Row> rows;
  RETURN_IF_FAILED(database.Query(fmt::format("SELECT name, object_id FROM {} WHERE name = ?", kDerivedTables),
                                  {std::string(name)}, rows));
  if (rows.empty()) return S_FALSE;
  table.name = TextOf(rows[0][0]);
  table.object_id = TextOf(rows[0][1]);
  table.derived = true;
  RETURN_IF_FAILED(ReadBranchColumns(database, table));
  return S_OK;
}

}  // namespace

HRESULT ListDerivedTables(Database& database, std::vector<std::string>& names) {
  names.clear();
  if (!database.HasTable(kDerivedTables)) return S_OK;
  std::vector<Row> rows;
  RETURN_IF_FAILED(database.Query(fmt::format("SELECT name FROM {} ORDER BY name", kDerivedTables), {}, rows));
  for (const Row& row : rows) names.push_back(TextOf(row[0]));
  return S_OK;
}

HRESULT RegisterDerivedTable(Database& database, const std::string& name) {
  std::vector<Row> columns;
  RETURN_IF_FAILED(database.Query(fmt::format("PRAGMA table_info({})", QuoteIdentifier(name)), {}, columns));
  TableDefinition definition{.archiving = true};
  std::string object_id;
  for (const Row& column : columns) {
    definition.fields.push_back({.name = TextOf(column[1])});
    if (IntegerOf(column[5]) == 1 && EqualsNoCase(TextOf(column[2]), "INTEGER")) object_id = TextOf(column[1]);
  }
  if (object_id.empty()) return Fail(E_INVALIDARG, "The table '{}' has no integer key to take part in versions.", name);
  RETURN_IF_FAILED(database.Execute(
      fmt::format("CREATE TABLE IF NOT EXISTS {} (name TEXT PRIMARY KEY COLLATE NOCASE, object_id TEXT NOT NULL)",
                  kDerivedTables)));
  // The name is the primary key and ignores case, so registering a table again replaces its entry,
  // with the key column it has now.
  RETURN_IF_FAILED(
      database.Execute(fmt::format("INSERT OR REPLACE INTO {} VALUES (?, ?)", kDerivedTables), {name, object_id}));
  RETURN_IF_FAILED(InstallTracking(database, name, definition));
  return PrepareBranching(database, name, object_id);
}

HRESULT LoadBranchTable(Workspace& workspace, std::string_view name, BranchTable& table) {
  // Derived tables are outside the catalog, so they are looked up before OpenTable. Only S_FALSE
  // goes on to the catalog; both a hit and a real failure return here.
  const HRESULT derived = LoadDerivedTable(*workspace.Storage().Sql(), name, table);
  if (derived != S_FALSE) return derived;
  table.derived = false;
  TablePtr opened;
  RETURN_IF_FAILED(workspace.OpenTable(name, opened));
  if (!opened->Definition().archiving) {
    return Fail(E_INVALIDARG, "The table '{}' has no archiving, so it takes no part in versions.", name);
  }
  // The stored spelling matters: IsBranchingInstalled looks for trigger names in sqlite_master,
  // where the comparison respects case, so the caller's spelling could miss them.
  table.name = opened->StoredName();
  table.object_id = opened->GetFields()[opened->ObjectIdIndex()].name;
  return ReadBranchColumns(*workspace.Storage().Sql(), table);
}

HRESULT LastObjectId(Database& database, const BranchTable& table, int64_t& last) {
  FieldValue value;
  // max() over no rows is NULL, which coalesce turns into 0.
  RETURN_IF_FAILED(database.QueryValue(
      fmt::format("SELECT coalesce(max({}), 0) FROM {}", QuoteIdentifier(table.object_id), table.Quoted()), {}, value));
  last = IntegerOf(value);
  return S_OK;
}

HRESULT PrepareBranching(Database& database, const std::string& name, const std::string& object_id) {
  // The triggers write to both tables. SQLite would accept the triggers without them, but then
  // edits of the table would fail when a trigger fired.
  if (!database.HasTable("GDB_Versions") || !database.HasTable("GDB_Inserts")) return S_OK;
  BranchTable table{.name = name, .object_id = object_id};
  RETURN_IF_FAILED(ReadBranchColumns(database, table));
  return InstallBranching(database, table);
}

HRESULT CheckNoBranchRows(Database& database, const std::string& name, std::string_view change) {
  const std::string branch = "GDB_Branch_" + name;
  if (!database.HasTable(branch)) return S_OK;
  FieldValue found;
  // One row of any version is enough to refuse, even one that a newer row has replaced or that
  // records a deletion. S_FALSE means that no row was found.
  const HRESULT hr = database.QueryValue(fmt::format("SELECT 1 FROM {} LIMIT 1", QuoteIdentifier(branch)), {}, found);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) {
    return Fail(E_FAIL, "Branch versions hold edits of '{}': post them, or delete the versions, before {}.", name,
                change);
  }
  return S_OK;
}

HRESULT RenameBranching(Database& database, const std::string& name, const std::string& new_name,
                        const std::string& object_id) {
  if (!database.HasTable("GDB_Versions") || !database.HasTable("GDB_Inserts")) return S_OK;
  // SQLite keeps triggers on a renamed table, but their names and the dataset text inside the
  // insertion trigger would still carry the old name. They are dropped here and made anew by
  // PrepareBranching at the end.
  for (const std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
    RETURN_IF_FAILED(
        database.Execute("DROP TRIGGER IF EXISTS " + QuoteIdentifier(fmt::format("GDB_VERSIONS_{}_{}", event, name))));
  }
  // This discards whatever the old branch table holds, so CheckNoBranchRows has to have passed
  // before the rename.
  RETURN_IF_FAILED(database.Execute("DROP TABLE IF EXISTS " + QuoteIdentifier("GDB_Branch_" + name)));
  for (const std::string_view table : {"GDB_Inserts", "GDB_Conflicts"}) {
    // A geodatabase without one of these tables has nothing to rename in it.
    if (!database.HasTable(table)) continue;
    RETURN_IF_FAILED(
        database.Execute(fmt::format("UPDATE {} SET dataset = ? WHERE dataset = ?", table), {new_name, name}));
  }
  return PrepareBranching(database, new_name, object_id);
}

HRESULT IsBranchingInstalled(Database& database, const BranchTable& table, bool& installed) {
  std::vector<Row> triggers;
  RETURN_IF_FAILED(database.Query(
      "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)",
      {"GDB_VERSIONS_INSERT_" + table.name, "GDB_VERSIONS_UPDATE_" + table.name, "GDB_VERSIONS_DELETE_" + table.name},
      triggers));
  std::vector<std::string> columns;
  std::vector<std::string> branch;
  RETURN_IF_FAILED(ReadColumns(database, table.name, columns));
  RETURN_IF_FAILED(ReadColumns(database, "GDB_Branch_" + table.name, branch));
  const std::set<std::string, LessNoCase> present(branch.begin(), branch.end());
  // A column added to the table after installation makes this false until InstallBranching adds it
  // to the branch table. Extra columns in the branch table do no harm. If the branch table is
  // missing, its column list is empty and the check fails as well.
  installed = triggers.size() == 3 &&
              std::ranges::all_of(columns, [&](const std::string& column) { return present.contains(column); });
  return S_OK;
}

// Can be run again on an installed table: what exists is kept, rows included, and only missing
// columns and triggers are added. AUTOINCREMENT never hands out an ID again, even after rows are
// deleted, so a later row has a higher ID, which NewestBranchRows relies on.
HRESULT InstallBranching(Database& database, const BranchTable& table) {
  RETURN_IF_FAILED(database.Execute(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (GDB_BRANCH_ID INTEGER PRIMARY KEY AUTOINCREMENT, GDB_VERSION TEXT NOT NULL,"
      " GDB_OBJECT_ID INTEGER NOT NULL, GDB_MOMENT INTEGER NOT NULL, GDB_DELETED INTEGER NOT NULL)",
      table.Branch())));
  RETURN_IF_FAILED(
      database.Execute(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} (GDB_VERSION, GDB_OBJECT_ID)",
                                   QuoteIdentifier("GDB_Branch_" + table.name + ".version"), table.Branch())));
  std::vector<std::string> columns;
  std::vector<std::string> types;
  std::vector<std::string> branch;
  RETURN_IF_FAILED(ReadColumns(database, table.name, columns, &types));
  RETURN_IF_FAILED(ReadColumns(database, "GDB_Branch_" + table.name, branch));
  const std::set<std::string, LessNoCase> present(branch.begin(), branch.end());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (present.contains(columns[i])) continue;
    // Only the declared type is carried over, without constraints or defaults, so branch rows
    // written earlier hold NULL in the new column.
    RETURN_IF_FAILED(database.Execute(
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table.Branch(), QuoteIdentifier(columns[i]), types[i])));
  }

  // Each of the three triggers copies the current generation into the default version's moment.
  const std::string moment =
      "UPDATE GDB_Versions SET moment = (SELECT generation FROM GDB_State) WHERE is_default = 1;";
  for (const std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
    std::string body = moment;
    // An insertion also records its generation under the object ID. ExistedAt and RestoreDefaultAt
    // need it to tell a row that is new since a moment from one that was there unchanged.
    if (event == "INSERT") {
      body = fmt::format(
                 "INSERT OR REPLACE INTO GDB_Inserts (dataset, object_id, moment) SELECT {}, NEW.{}, generation"
                 " FROM GDB_State;",
                 QuoteText(table.name), QuoteIdentifier(table.object_id)) +
             body;
    }
    RETURN_IF_FAILED(database.Execute(fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER {} ON {} BEGIN {} END",
                                                  QuoteIdentifier(fmt::format("GDB_VERSIONS_{}_{}", event, table.name)),
                                                  event, table.Quoted(), body)));
  }
  return S_OK;
}

HRESULT ExistedAt(Database& database, const BranchTable& table, int64_t object_id, int64_t moment, bool& existed) {
  FieldValue value;
  RETURN_IF_FAILED(database.QueryValue("SELECT moment FROM GDB_Inserts WHERE dataset = ? AND object_id = ?",
                                       {table.name, object_id}, value));
  // A row inserted at 12 was not there at 10, whatever the history says. One inserted exactly at
  // the moment counts as present.
  if (IntegerOf(value) > moment) {
    existed = false;
    return S_OK;
  }
  // A history row that ends after the moment shows a state still valid then: a row deleted at 15
  // existed at 10. Failing that, a row in the table itself has not changed since, so it existed
  // too. A row deleted at 8 is found in neither place.
  HRESULT hr = database.QueryValue(fmt::format("SELECT 1 FROM {} WHERE {} = ? AND GDB_TO_DATE > ?", table.History(),
                                               QuoteIdentifier(table.object_id)),
                                   {object_id, moment}, value);
  RETURN_IF_FAILED(hr);
  if (hr == S_FALSE) {
    hr = database.QueryValue(
        fmt::format("SELECT 1 FROM {} WHERE {} = ?", table.Quoted(), QuoteIdentifier(table.object_id)), {object_id},
        value);
    RETURN_IF_FAILED(hr);
  }
  existed = hr == S_OK;
  return S_OK;
}

HRESULT RestoreDefaultAt(Database& database, const BranchTable& table, int64_t moment) {
  // The table already holds the present, so nothing has to be undone.
  if (moment == kPresent) return S_OK;
  const std::string oid = QuoteIdentifier(table.object_id);
  const std::string inserted_later = "SELECT object_id FROM GDB_Inserts WHERE dataset = ?1 AND moment > ?2";
  // Rows inserted later go for good; rows changed later make way for their old state, which would
  // otherwise collide with them on the object ID. The second statement picks the history row with
  // the earliest end after the moment: for moment 10 and ends at 8, 15 and 20, the one ending at
  // 15. If two rows end at 15, the lower rowid wins.
  RETURN_IF_FAILED(database.Execute(
      fmt::format("DELETE FROM {0} WHERE {1} IN ({2}) OR {1} IN (SELECT {1} FROM {3} WHERE GDB_TO_DATE > ?2)",
                  table.Quoted(), oid, inserted_later, table.History()),
      {table.name, moment}));
  // Each row as it was until the first change after the moment.
  return database.Execute(
      fmt::format("INSERT INTO {0} ({1}) SELECT {2} FROM {3} h WHERE h.GDB_TO_DATE > ?2 AND h.{4} NOT IN ({5})"
                  " AND NOT EXISTS (SELECT 1 FROM {3} e WHERE e.{4} = h.{4} AND e.GDB_TO_DATE > ?2"
                  " AND (e.GDB_TO_DATE < h.GDB_TO_DATE OR (e.GDB_TO_DATE = h.GDB_TO_DATE AND e.rowid < h.rowid)))",
                  table.Quoted(), table.ColumnList(), table.ColumnList("h."), table.History(), oid, inserted_later),
      {table.name, moment});
}

HRESULT ApplyBranchRows(Database& database, const BranchTable& table, const std::string& version, int64_t moment) {
  const std::string newest = table.NewestBranchRows();
  // Every object the version touched is removed first, deleted ones included, and then only those
  // not marked deleted are inserted. An object the version deleted thus disappears, an edited one
  // is replaced, and an untouched one keeps the row already in the table.
  RETURN_IF_FAILED(database.Execute(fmt::format("DELETE FROM {} WHERE {} IN (SELECT GDB_OBJECT_ID FROM ({}))",
                                                table.Quoted(), QuoteIdentifier(table.object_id), newest),
                                    {version, moment}));
  return database.Execute(fmt::format("INSERT INTO {} ({}) SELECT {} FROM ({}) WHERE GDB_DELETED = 0", table.Quoted(),
                                      table.ColumnList(), table.ColumnList(), newest),
                          {version, moment});
}

HRESULT ReadNewestRows(Database& database, const BranchTable& table, const std::string& version, int64_t moment,
                       std::vector<BranchRow>& rows) {
  std::vector<Row> found;
  RETURN_IF_FAILED(
      database.Query(fmt::format("SELECT GDB_BRANCH_ID, GDB_OBJECT_ID, GDB_DELETED FROM ({}) ORDER BY GDB_OBJECT_ID",
                                 table.NewestBranchRows()),
                     {version, moment}, found));
  rows.clear();
  // The values fill BranchRow by position, so the order of the SELECT list and of the struct's
  // fields must stay the same.
  for (const Row& row : found) rows.push_back({IntegerOf(row[0]), IntegerOf(row[1]), IntegerOf(row[2]) != 0});
  return S_OK;
}

}  // namespace zandrel
