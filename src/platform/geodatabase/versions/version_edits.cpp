/*
 * Lets the ordinary tables stand in for a version while it is read or edited. Their rows are
 * rewritten to the version's state inside a transaction that is rolled back in the end, so the
 * default keeps its own rows. A read scope does no more than that. An edit scope on a branch also
 * has temporary triggers note what is touched, copies those rows into memory before the rollback,
 * and then adds them to the branch tables under one new moment. Edits of the default version skip
 * all this and go straight into the tables.
 */
#include <fmt/core.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"
#include "platform/geodatabase/versions/internal/raw_rows.h"
#include "platform/geodatabase/versions/versions.h"

namespace zandrel {
namespace {

std::string CaptureTable(const BranchTable& table) { return QuoteIdentifier("gdb_deleted_" + table.name); }

// Temporary triggers note each row that the edit touches, and the last values of those it deletes.
HRESULT InstallCapture(Database& database, const BranchTable& table) {
  const std::string oid = QuoteIdentifier(table.object_id);
  // WHERE 0 takes over the columns without any rows. The order of the columns matters, as the
  // delete trigger fills this table with SELECT *.
  RETURN_IF_FAILED(database.Execute(
      fmt::format("CREATE TEMP TABLE {} AS SELECT * FROM main.{} WHERE 0", CaptureTable(table), table.Quoted())));
  // A row may be noted more than once: an upsert would overrule an OR IGNORE here, and fail the edit.
  const std::string note = fmt::format("INSERT INTO gdb_touched VALUES ({}, ", QuoteText(table.name));
  // The delete trigger runs before the deletion because it copies the row out of the main table,
  // where it would be gone afterwards.
  const std::pair<std::string_view, std::string> kEvents[] = {
      {"AFTER INSERT", note + "NEW." + oid + ");"},
      {"AFTER UPDATE", note + "NEW." + oid + ");" + note + "OLD." + oid + ");"},
      {"BEFORE DELETE", note + "OLD." + oid + ");" +
                            fmt::format("INSERT INTO {} SELECT * FROM main.{} WHERE {} = OLD.{};", CaptureTable(table),
                                        table.Quoted(), oid, oid)},
  };
  int number = 0;
  for (const auto& [event, body] : kEvents) {
    RETURN_IF_FAILED(database.Execute(fmt::format(
        "CREATE TEMP TRIGGER {} {} ON main.{} BEGIN {} END",
        QuoteIdentifier(fmt::format("gdb_capture_{}_{}", number++, table.name)), event, table.Quoted(), body)));
  }
  return S_OK;
}

}  // namespace

// Overwrites the default's own tables, so it must run inside a transaction that the caller rolls
// back. Each call lays out every versioned table, not just the one to be read.
HRESULT Version::ShowInTables(int64_t moment) {
  std::vector<std::string> names;
  RETURN_IF_FAILED(catalog_->GetVersionedTables(names));
  Database& database = SqlOf(GetWorkspace());
  std::vector<BranchTable> tables(names.size());
  // Laying out the other tables fires the triggers that insert into the derived ones: what they insert, above the
  // rows of the present, goes before the derived tables are laid out in turn.
  std::vector<int64_t> present_last(names.size(), 0);
  // The last IDs of all derived tables are read before the first table is changed. If the last is
  // 40 and the triggers then add 41 and 42, the delete below removes just those two.
  for (size_t i = 0; i < names.size(); ++i) {
    RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), names[i], tables[i]));
    if (!tables[i].derived) continue;
    RETURN_IF_FAILED(LastObjectId(database, tables[i], present_last[i]));
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    const BranchTable& table = tables[i];
    if (table.derived) {
      RETURN_IF_FAILED(
          database.Execute(fmt::format("DELETE FROM {} WHERE {} > ?", table.Quoted(), QuoteIdentifier(table.object_id)),
                           {present_last[i]}));
    }
    if (is_default_) {
      RETURN_IF_FAILED(RestoreDefaultAt(database, table, moment));
    } else {
      // The default as of the base comes first and the version's rows go over it, so later changes
      // of the default stay hidden until a reconcile moves the base.
      RETURN_IF_FAILED(RestoreDefaultAt(database, table, base_moment_));
      RETURN_IF_FAILED(ApplyBranchRows(database, table, ToString(guid_), moment));
    }
  }
  return S_OK;
}

HRESULT VersionReadScope::Begin(Version& version) {
  End();
  RETURN_IF_FAILED(version.CheckAccess(false));
  Database& database = SqlOf(version.GetWorkspace());
  RETURN_IF_FAILED(database.Begin());
  // Set only once the transaction has begun, so that End rolls back nothing that was not started,
  // yet does so when ShowInTables fails.
  workspace_ = &version.GetWorkspace();
  return version.ShowInTables(version.ReadMoment() > 0 ? version.ReadMoment() : kPresent);
}

void VersionReadScope::End() {
  // The pointer is cleared first, so a second call does nothing.
  if (workspace_) SqlOf(*std::exchange(workspace_, nullptr)).Rollback();
}

// The rows of one table that the edit leaves, and those that it deleted, with the object ID first.
struct VersionEditScope::Captured {
  BranchTable table;
  std::vector<RawRow> present;
  std::vector<RawRow> deleted;
};

// Undoes in reverse order whatever Begin got done, as told by the flags. After a successful Commit
// they are all false and nothing is undone.
VersionEditScope::~VersionEditScope() {
  if (operation_started_) SqlOf(*workspace_).Rollback();
  if (editing_started_) editing_.Abort();
  IgnoreFailure(ReleaseSession());
}

HRESULT VersionEditScope::Begin(std::string_view version_name, const GUID& session_id) {
  RETURN_IF_FAILED(VersionCatalog::Open(*workspace_, catalog_));
  VersionPtr version;
  RETURN_IF_FAILED(catalog_->FindVersion(version_name, version));
  return Begin(std::move(version), session_id);
}

HRESULT VersionEditScope::Begin(VersionPtr version, const GUID& session_id) {
  version_ = std::move(version);
  if (!catalog_) catalog_ = version_->catalog_;  // A version found by the caller brings its catalog.
  Database& database = SqlOf(*workspace_);
  RETURN_IF_FAILED(version_->CheckAccess(true));
  if (!version_->IsDefault()) {
    if (session_id != GUID{} && !version_->HoldsServiceSession()) {
      if (FAILED(version_->AcquireServiceSession(session_id))) {
        return Fail(GDB_E_SESSION_NOT_STARTED, "The session {} cannot edit the version '{}'.", ToString(session_id),
                    version_->Name());
      }
      // Set only when this scope acquired the session, so that ReleaseSession leaves alone one
      // that the version already held.
      session_acquired_ = true;
    } else if (session_id == GUID{}) {
      RETURN_IF_FAILED(version_->CheckNoOtherSession());
    }
  }
  RETURN_IF_FAILED(editing_.Start(*workspace_));
  editing_started_ = true;
  RETURN_IF_FAILED(version_->Refresh());
  if (version_->IsDefault()) return S_OK;

  RETURN_IF_FAILED(database.Begin());
  operation_started_ = true;
  // Must come before the capture triggers are installed, or the layout itself would be noted as
  // edits.
  RETURN_IF_FAILED(version_->ShowInTables(kPresent));
  RETURN_IF_FAILED(
      database.Execute("CREATE TEMP TABLE gdb_touched (dataset TEXT NOT NULL, object_id INTEGER NOT NULL)"));
  RETURN_IF_FAILED(database.Execute("CREATE INDEX temp.gdb_touched_key ON gdb_touched (dataset, object_id)"));
  std::vector<std::string> tables;
  RETURN_IF_FAILED(catalog_->GetVersionedTables(tables));
  captured_.clear();
  for (const std::string& name : tables) {
    auto captured = std::make_shared<Captured>();
    RETURN_IF_FAILED(LoadBranchTable(*workspace_, name, captured->table));
    RETURN_IF_FAILED(InstallCapture(database, captured->table));
    captured_.push_back(std::move(captured));
  }
  return S_OK;
}

HRESULT VersionEditScope::CaptureEdits() {
  Database& database = SqlOf(*workspace_);
  for (const auto& captured : captured_) {
    const BranchTable& table = captured->table;
    const std::string oid = QuoteIdentifier(table.object_id);
    // Reads the final values, so a row edited several times comes once.
    RETURN_IF_FAILED(QueryRaw(
        database,
        fmt::format(
            "SELECT {0}, {1} FROM main.{2} WHERE {0} IN (SELECT object_id FROM temp.gdb_touched WHERE dataset = ?)",
            oid, table.ColumnList(), table.Quoted()),
        {table.name}, captured->present));
    // Takes rows that were deleted and not added again, each with the values of its last deletion.
    // If row 7 is deleted, inserted and deleted again, it has two copies and the one with the
    // higher rowid counts; had it stayed after the insert, it would be in `present` only.
    RETURN_IF_FAILED(
        QueryRaw(database,
                 fmt::format("SELECT d.{0}, {1} FROM temp.{2} d WHERE d.{0} NOT IN (SELECT {0} FROM main.{3})"
                             " AND d.rowid = (SELECT max(e.rowid) FROM temp.{2} e WHERE e.{0} = d.{0})",
                             oid, table.ColumnList("d."), CaptureTable(table), table.Quoted()),
                 {}, captured->deleted));
  }
  return S_OK;
}

HRESULT VersionEditScope::Commit() {
  Database& database = SqlOf(*workspace_);
  if (operation_started_) {
    // The rollback below takes away the edited rows and the temporary tables, so everything must
    // be in memory by then.
    RETURN_IF_FAILED(CaptureEdits());
    operation_started_ = false;
    database.Rollback();

    int64_t moment = 0;
    bool edited = false;
    RETURN_IF_FAILED(GetCurrentGeneration(*workspace_, moment));
    const std::string version = ToString(version_->Guid());
    for (const auto& captured : captured_) {
      const BranchTable& table = captured->table;
      // One more than the columns, for the object ID that leads each captured row: two columns
      // need three placeholders.
      const std::string placeholders = Join(std::vector<std::string>(table.columns.size() + 1, "?"), ", ");
      for (const auto& [rows, deleted] : {std::pair{&captured->present, 0}, std::pair{&captured->deleted, 1}}) {
        if (rows->empty()) continue;
        edited = true;
        RETURN_IF_FAILED(ExecuteRaw(database,
                                    fmt::format("INSERT INTO {} (GDB_VERSION, GDB_MOMENT, GDB_DELETED, GDB_OBJECT_ID,"
                                                " {}) VALUES (?, ?, {}, {})",
                                                table.Branch(), table.ColumnList(), deleted, placeholders),
                                    {version, moment}, *rows));
      }
      // The rows that the version added keep their object IDs from the table's own sequence.
      for (const RawRow& row : captured->present) {
        // The rollback also undid the sequence. If it is back at 40 and the version added row 41,
        // it is raised to 41 and the next row gets 42; max keeps an edit of an older row from
        // lowering it.
        RETURN_IF_FAILED(database.Execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                                          {RawInteger(row[0]), table.name}));
      }
    }
    if (edited) {
      RETURN_IF_FAILED(database.Execute("UPDATE GDB_Versions SET moment = ? WHERE guid = ?", {moment, version}));
    }
  }
  if (editing_started_) {
    RETURN_IF_FAILED(editing_.Save());
    editing_started_ = false;
  }
  if (editing_started_ || operation_started_) return S_OK;
  RETURN_IF_FAILED(version_->Refresh());
  return ReleaseSession();
}

HRESULT VersionEditScope::ReleaseSession() {
  if (!session_acquired_) return S_OK;
  version_->ReleaseServiceSession();
  session_acquired_ = false;
  return S_OK;
}

}  // namespace zandrel
