#include "server/admin/kept_databases.h"

#include "platform/framework/files/file.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using server::KeptDatabases;

// A geodatabase in a file, as the managed database is, with a table of `rows` rows.
FileSystemPath WriteDatabase(const std::string& name, int rows) {
  const FileSystemPath path = TestFolder() / name;
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kEnterprise, path, workspace));
  EXPECT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString}}, table));
  for (int i = 0; i < rows; ++i) {
    Row row = table->NewRow();
    row[table->FindField("name")] = fmt::format("well {}", i);
    EXPECT_OK(table->InsertRow(row));
  }
  return path;
}

class KeptDatabase : public ::testing::Test {
 protected:
  WorkspacePtr Lend() {
    WorkspacePtr workspace;
    const auto open = [&](WorkspacePtr& opened) {
      ++opens_;
      return Workspace::Open(WorkspaceKind::kEnterprise, database_, opened, WorkspaceAccess::kReadOnly);
    };
    EXPECT_OK(kept_.Open(database_.Text(), database_, open, workspace));
    return workspace;
  }

  int64_t CountWells() {
    const WorkspacePtr workspace = Lend();
    TablePtr table;
    int64_t count = -1;
    if (FAILED(workspace->OpenTable("wells", table)) || FAILED(table->Count({}, count))) return -1;
    return count;
  }

  FileSystemPath database_ = WriteDatabase("kept.gpkg", 3);
  KeptDatabases kept_;
  int opens_ = 0;
};

TEST_F(KeptDatabase, IsLentAgainOnceReleasedAndEachRequestAtOnceHasOneOfItsOwn) {
  const Workspace* first = Lend().get();
  EXPECT_EQ(kept_.Waiting(), 1u);
  {
    const WorkspacePtr again = Lend();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(kept_.Waiting(), 0u);
    const WorkspacePtr beside = Lend();
    EXPECT_NE(beside.get(), first);
  }
  EXPECT_EQ(opens_, 2);
  EXPECT_EQ(kept_.Waiting(), 2u);

  std::vector<WorkspacePtr> many(KeptDatabases::kMostWaiting + 3);
  for (WorkspacePtr& each : many) each = Lend();
  many.clear();
  EXPECT_EQ(kept_.Waiting(), KeptDatabases::kMostWaiting);

  // A table that outlives its request keeps the connection out of the pool, and closes it when it goes.
  TablePtr table;
  ASSERT_OK(Lend()->OpenTable("wells", table));
  EXPECT_EQ(kept_.Waiting(), KeptDatabases::kMostWaiting - 1);
  table.reset();
  EXPECT_EQ(kept_.Waiting(), KeptDatabases::kMostWaiting - 1);
}

// What other connections change shows in the next request, and between requests the kept connection holds no lock:
// neither a table's schema lock, which a drop takes, nor a read of the database's log, which would hold back its
// checkpoint.
TEST_F(KeptDatabase, SeesEveryChangeOfOthersAndHoldsNoLockBetweenRequests) {
  EXPECT_EQ(CountWells(), 3);
  WorkspacePtr other;
  TablePtr wells;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, database_, other));
  ASSERT_OK(other->OpenTable("wells", wells));
  Row row = wells->NewRow();
  ASSERT_OK(wells->InsertRow(row));
  EXPECT_EQ(CountWells(), 4);

  ASSERT_OK(wells->AddField({"depth", FieldType::kDouble}));
  {
    const WorkspacePtr lent = Lend();
    TablePtr seen;
    ASSERT_OK(lent->OpenTable("wells", seen));
    EXPECT_GE(seen->FindField("depth"), 0);
  }
  EXPECT_EQ(RunProgram({"sqlite3", database_.Text(), "PRAGMA wal_checkpoint(TRUNCATE)"}).out, "0|0|0\n");
  ASSERT_OK(wells->Delete());
  wells.reset();
  EXPECT_EQ(CountWells(), -1);

  ASSERT_OK(other->CreateTable("wells", {{"kind", FieldType::kInteger}}, wells));
  EXPECT_EQ(CountWells(), 0);
  EXPECT_EQ(opens_, 1);
}

// Another program that keeps no log on close deletes the log and its index when it takes itself for the last
// connection, as it does once a look at the file's header in this process has dropped the process's locks on it. The
// connection that waits would go on reading the deleted log, and every connection opened beside it would share it.
TEST_F(KeptDatabase, IsClosedOnceAnotherProgramDeletesTheLogThatItReads) {
  const auto make_table = [&](const std::string& name) {
    const ProcessResult made = RunProgram({"sqlite3", database_.Text(),
                                           fmt::format("CREATE TABLE {0} (fid INTEGER PRIMARY KEY);"
                                                       " INSERT INTO gpkg_contents (table_name, data_type, identifier)"
                                                       " VALUES ('{0}', 'attributes', '{0}')",
                                                       name)});
    EXPECT_EQ(made.exit_status, 0) << made.err;
  };
  const auto finds = [](Workspace& workspace, const std::string& name) {
    TablePtr table;
    return workspace.OpenTable(name, table);
  };
  const auto orphan = [&](const std::string& first, const std::string& second) {
    File header;
    ASSERT_OK(header.Open(database_, File::Mode::kRead));
    header.Close();
    make_table(first);
    ASSERT_FALSE(FileSystemPath(database_.Text() + "-wal").Exists());
    make_table(second);
  };
  EXPECT_EQ(CountWells(), 3);
  orphan("made", "later");
  WorkspacePtr beside;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, database_, beside, WorkspaceAccess::kReadOnly));
  EXPECT_OK(finds(*beside, "later"));
  beside.reset();
  EXPECT_EQ(kept_.Waiting(), 0u);
  EXPECT_OK(finds(*Lend(), "later"));
  EXPECT_EQ(opens_, 2);

  // With no other connection opened in between, the next request gets a new one.
  orphan("again", "last");
  EXPECT_OK(finds(*Lend(), "last"));
  EXPECT_EQ(CountWells(), 3);
  EXPECT_EQ(opens_, 3);
}

// A database file replaced whole, as a restore does, is a database that the kept connection has never seen.
TEST_F(KeptDatabase, IsOpenedAfreshWhenItsFileIsReplaced) {
  EXPECT_EQ(CountWells(), 3);
  const FileSystemPath replacement = WriteDatabase("replacement.gpkg", 5);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const FileSystemPath from(replacement.Text() + suffix);
    const FileSystemPath to(database_.Text() + suffix);
    if (from.Exists()) {
      ASSERT_OK(from.MoveTo(to, FileSystemPath::IfExists::kReplace));
    } else {
      IgnoreFailure(to.Delete());
    }
  }
  EXPECT_EQ(CountWells(), 5);
  EXPECT_EQ(opens_, 2);
}

}  // namespace
}  // namespace zandrel
