/*
 * Keeps a table's history and change log by SQLite triggers, which run inside the statement that
 * changes the row. Installing starts by dropping the old triggers, then settles the history table
 * and the log, and creates triggers only for events that have something to record. The triggers
 * take the current generation and origin from GDB_State when they fire, not when they are
 * installed.
 */
#include "platform/geodatabase/internal/sqlite/tracking_triggers.h"

#include <fmt/core.h>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kEvents[] = {"INSERT", "UPDATE", "DELETE"};

std::string TriggerName(const std::string& table, std::string_view event) {
  return QuoteIdentifier(fmt::format("GDB_{}_{}", event, table));
}

std::string ColumnList(const Fields& fields, std::string_view prefix) {
  std::vector<std::string> columns;
  for (const Field& field : fields) columns.push_back(std::string(prefix) + QuoteIdentifier(field.name));
  return Join(columns, ", ");
}

// Saves the row as it was before the change: an update in generation 7 stores the old values with
// GDB_TO_DATE 7. Both column lists come from the same fields in the same order, which keeps each
// value under its own column.
std::string ArchiveStatement(const std::string& table, const Fields& fields) {
  return fmt::format("INSERT INTO {} (GDB_TO_DATE, {}) SELECT generation, {} FROM GDB_State;",
                     QuoteIdentifier(HistoryTableName(table)), ColumnList(fields, ""), ColumnList(fields, "OLD."));
}

// A row that is older than the tracking counts as inserted in generation 0.
std::string LogStatement(const std::string& table, const Fields& fields, std::string_view event) {
  // A deleted row has only OLD values in a trigger, an inserted one only NEW. A table without such
  // a field logs the literal NULL.
  const auto column = [&](FieldType type) {
    const int index = FindField(fields, type);
    return index < 0 ? "NULL" : (event == "DELETE" ? "OLD." : "NEW.") + QuoteIdentifier(fields[index].name);
  };
  // "WHERE true" is needed because SQLite would otherwise read ON CONFLICT as a join's ON. The
  // conflict clause leaves the first generation and origin alone: a row inserted in generation 5
  // and updated in 7 keeps 5 and gets 7 as changed.
  return fmt::format(
      "INSERT INTO GDB_Changes SELECT {}, {}, {}, {}, generation, origin, {} FROM GDB_State WHERE true"
      " ON CONFLICT (dataset, object_id) DO UPDATE SET global_id = excluded.global_id, changed = excluded.changed,"
      " changed_by = excluded.changed_by, deleted = excluded.deleted;",
      QuoteText(table), column(FieldType::kOID), column(FieldType::kGlobalID),
      event == "INSERT" ? "generation, origin" : "0, NULL", event == "DELETE" ? 1 : 0);
}

}  // namespace

std::string HistoryTableName(const std::string& table) { return "GDB_History_" + table; }

HRESULT DropTrackingTriggers(Database& database, const std::string& table) {
  for (const std::string_view event : kEvents) {
    RETURN_IF_FAILED(database.Execute("DROP TRIGGER IF EXISTS " + TriggerName(table, event)));
  }
  return S_OK;
}

HRESULT InstallTracking(Database& database, const std::string& table, const TableDefinition& definition) {
  RETURN_IF_FAILED(DropTrackingTriggers(database, table));
  const std::string history = QuoteIdentifier(HistoryTableName(table));
  // An existing history is left as it is, columns included, so a change of fields must alter it
  // too. Its copied columns have no declared type, so SQLite stores the values unconverted.
  RETURN_IF_FAILED(database.Execute(definition.archiving
                                        ? fmt::format("CREATE TABLE IF NOT EXISTS {} (GDB_TO_DATE INTEGER, {})",
                                                      history, ColumnList(definition.fields, ""))
                                        : "DROP TABLE IF EXISTS " + history));
  if (!definition.replica_tracking) {
    RETURN_IF_FAILED(database.Execute("DELETE FROM GDB_Changes WHERE dataset = ?", {table}));
  }

  for (const std::string_view event : kEvents) {
    std::string body;
    if (definition.archiving && event != "INSERT") body += ArchiveStatement(table, definition.fields);
    if (definition.replica_tracking) body += LogStatement(table, definition.fields, event);
    // With archiving alone, INSERT has nothing to record, and SQLite refuses a trigger with an
    // empty body.
    if (body.empty()) continue;
    RETURN_IF_FAILED(database.Execute(fmt::format("CREATE TRIGGER {} AFTER {} ON {} BEGIN {} END",
                                                  TriggerName(table, event), event, QuoteIdentifier(table), body)));
  }
  return S_OK;
}

}  // namespace zandrel
