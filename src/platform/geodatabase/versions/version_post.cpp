// The post of a branch version: its rows, all or those selected with their attachments, go into the default.

#include <fmt/core.h>

#include <map>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"
#include "platform/geodatabase/versions/internal/default_change.h"
#include "platform/geodatabase/versions/versions.h"

namespace zandrel {
namespace {

// The attachment rows of the version that belong to the selected rows of a table.
HRESULT SelectAttachments(Workspace& workspace, Database& database, const std::string& version, Table& table,
                          Table& attachments, const std::vector<int64_t>& object_ids, std::set<int64_t>& chosen) {
  RelationshipClass relationship;
  RETURN_IF_FAILED(FindAttachmentRelationship(table, relationship));
  BranchTable parent;
  BranchTable child;
  RETURN_IF_FAILED(LoadBranchTable(workspace, table.StoredName(), parent));
  RETURN_IF_FAILED(LoadBranchTable(workspace, attachments.StoredName(), child));
  const std::string ids = Join(std::vector<std::string>(object_ids.size(), "?"), ", ");
  std::vector<FieldValue> values{version, kPresent};
  for (int twice = 0; twice < 2; ++twice) {
    for (const int64_t id : object_ids) values.push_back(id);
  }
  std::vector<Row> keys;
  // The version's view of the parents: its own rows, else the default's.
  RETURN_IF_FAILED(database.Query(
      fmt::format("SELECT {0} FROM ({1}) WHERE GDB_OBJECT_ID IN ({3}) UNION SELECT {0} FROM {2} WHERE {4} IN ({3})",
                  QuoteIdentifier(relationship.origin_primary_key), parent.NewestBranchRows(), parent.Quoted(), ids,
                  QuoteIdentifier(parent.object_id)),
      values, keys));
  for (const Row& key : keys) {
    std::vector<Row> found;
    RETURN_IF_FAILED(
        database.Query(fmt::format("SELECT GDB_OBJECT_ID FROM ({}) WHERE {} = ?3", child.NewestBranchRows(),
                                   QuoteIdentifier(relationship.origin_foreign_key)),
                       {version, kPresent, key[0]}, found));
    for (const Row& row : found) chosen.insert(IntegerOf(row[0]));
  }
  return S_OK;
}

// The rows that a partial post takes, by stored table name. A selected row brings the attachment rows of the version
// that belong to it.
using ChosenRows = std::map<std::string, std::set<int64_t>, LessNoCase>;

HRESULT ChooseRows(Workspace& workspace, Database& database, const std::string& version, const PostSelection& selection,
                   ChosenRows& chosen) {
  for (const auto& [name, object_ids] : selection) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(name, table));
    chosen[table->StoredName()].insert(object_ids.begin(), object_ids.end());
    TablePtr attachments;
    const HRESULT has = OpenAttachmentTable(*table, attachments);
    RETURN_IF_FAILED(has);
    if (has != S_OK || object_ids.empty()) continue;
    RETURN_IF_FAILED(SelectAttachments(workspace, database, version, *table, *attachments, object_ids,
                                       chosen[attachments->StoredName()]));
  }
  return S_OK;
}

// The version's newest state of one row goes into the default, and out of the version.
HRESULT PostRow(Database& database, const BranchTable& table, const std::string& version, const BranchRow& row) {
  const std::string oid = QuoteIdentifier(table.object_id);
  FieldValue exists;
  const HRESULT found =
      database.QueryValue(fmt::format("SELECT 1 FROM {} WHERE {} = ?", table.Quoted(), oid), {row.object_id}, exists);
  RETURN_IF_FAILED(found);
  if (row.deleted) {
    if (found == S_OK) {
      RETURN_IF_FAILED(
          database.Execute(fmt::format("DELETE FROM {} WHERE {} = ?", table.Quoted(), oid), {row.object_id}));
    }
  } else if (found == S_OK) {
    RETURN_IF_FAILED(database.Execute(fmt::format("UPDATE {0} SET ({1}) = (SELECT {1} FROM {2} WHERE GDB_BRANCH_ID "
                                                  "= ?) WHERE {3} = ?",
                                                  table.Quoted(), table.ColumnList(), table.Branch(), oid),
                                      {row.id, row.object_id}));
  } else {
    RETURN_IF_FAILED(database.Execute(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} WHERE GDB_BRANCH_ID = ?",
                                                  table.Quoted(), table.ColumnList(), table.Branch()),
                                      {row.id}));
  }
  return database.Execute(fmt::format("DELETE FROM {} WHERE GDB_VERSION = ? AND GDB_OBJECT_ID = ?", table.Branch()),
                          {version, row.object_id});
}

// Posts a table's rows: all of them, or those chosen when the post is partial. Of a derived table the default's rows
// above `present_last` go first.
HRESULT PostTable(Database& database, const BranchTable& table, const std::string& version, int64_t present_last,
                  const std::set<int64_t>* chosen) {
  if (table.derived) {
    RETURN_IF_FAILED(database.Execute(
        fmt::format("DELETE FROM {} WHERE {} > ?", table.Quoted(), QuoteIdentifier(table.object_id)), {present_last}));
  }
  std::vector<BranchRow> rows;
  RETURN_IF_FAILED(ReadNewestRows(database, table, version, kPresent, rows));
  for (const BranchRow& row : rows) {
    if (chosen && !chosen->contains(row.object_id)) continue;
    RETURN_IF_FAILED(PostRow(database, table, version, row));
  }
  return S_OK;
}

}  // namespace

HRESULT Version::Post() { return PostSelected({}); }

HRESULT Version::PostSelected(const PostSelection& selection) {
  DefaultChange change;
  RETURN_IF_FAILED(BeginDefaultChange(true, change));
  if (base_moment_ != change.present) {
    return Fail(GDB_E_VERSION_NOT_RECONCILED,
                "The version '{}' must be reconciled with the default before it is posted.", name_);
  }
  Database& database = *change.database;
  const std::string version = ToString(guid_);
  ChosenRows chosen;
  RETURN_IF_FAILED(ChooseRows(GetWorkspace(), database, version, selection, chosen));

  std::vector<std::string> names;
  RETURN_IF_FAILED(catalog_->GetVersionedTables(names));
  std::vector<BranchTable> tables(names.size());
  // A full post brings the version's derived rows: those that the triggers derive as the other tables are written
  // (rows above the default's present ones) go. A partial post keeps them, and leaves the version's derived rows.
  std::vector<int64_t> present_last(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), names[i], tables[i]));
    if (!tables[i].derived || !selection.empty()) continue;
    RETURN_IF_FAILED(LastObjectId(database, tables[i], present_last[i]));
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    const auto found = chosen.find(tables[i].name);
    if (!selection.empty() && found == chosen.end()) continue;
    RETURN_IF_FAILED(
        PostTable(database, tables[i], version, present_last[i], selection.empty() ? nullptr : &found->second));
  }
  // Reconciled still: the default changed only by the version's own rows.
  RETURN_IF_FAILED(catalog_->GetDefaultMoment(change.present));
  RETURN_IF_FAILED(database.Execute("DELETE FROM GDB_Conflicts WHERE version = ?", {version}));
  return EndDefaultChange(change, change.present);
}

}  // namespace zandrel
