#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "sample_geodatabase.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/testing.h"

// Readers of a database that other processes write.
namespace zandrel {
namespace {

// A database of the managed geodatabase's kind whose table "t" holds one row, of n = 1.
void CreateTableOfOneRow(const FileSystemPath& database) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
  ASSERT_OK(workspace->CreateTable("t", {{"n", FieldType::kInteger}}, table));
  Row row = table->NewRow();
  row[table->FindField("n")] = 1;
  ASSERT_OK(table->InsertRow(row));
}

// A writer holds the database for longer than GDAL waits for a lock, and no other connection can begin to read: its
// rows are not yet in the database's file, only in its log. GDAL's read-only open, which used to fall back to reading
// the file as if nothing changed it, and so read it without the rows, waits for it and then sees them.
TEST(Readers, WaitForAWriterThatHoldsTheDatabaseAndSeeWhatItWrote) {
  const FileSystemPath database = TestFolder() / "managed.gpkg";
  ASSERT_NO_FATAL_FAILURE(CreateTableOfOneRow(database));
  const FileSystemPath holding = TestFolder() / "holding";
  Process writer({"sqlite3", database.Text(), "PRAGMA locking_mode = EXCLUSIVE",
                  "INSERT INTO t (n) SELECT n + 1 FROM t", ".shell touch " + holding.Text(), ".shell sleep 6"});
  ASSERT_TRUE(Eventually([&] { return holding.Exists(); })) << writer.Err();

  std::string connection;
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(database), connection));
  ASSERT_OK(Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly));
  ASSERT_OK(workspace->OpenTable("t", table));
  EXPECT_EQ(ValuesOf(*table, "n"), (std::vector<FieldValue>{1, 2}));
  EXPECT_EQ(writer.Wait().exit_status, 0) << writer.Err();
}

// A process that reads the database's file, as GDAL does to tell what a file is, loses its locks on it, and a writer in
// another process takes itself for the last connection when it closes. Readers in the first process, which had a
// connection open all the while, still see what every writer commits afterwards.
TEST(Readers, SeeWhatWritersCommitAfterAnotherFileOfTheDatabaseWasClosed) {
  const FileSystemPath database = TestFolder() / "managed.gpkg";
  std::string connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(database), connection));
  ASSERT_NO_FATAL_FAILURE(CreateTableOfOneRow(database));
  // Started before this process has a connection, which a copy of the process must not share.
  const FileSystemPath go = TestFolder() / "go";
  const pid_t writer = InChildProcess([&] {
    while (!go.Exists()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WorkspacePtr workspace;
    TablePtr table;
    if (FAILED(Workspace::OpenFromString(connection, workspace)) || FAILED(workspace->OpenTable("t", table))) {
      return false;
    }
    Row row = table->NewRow();
    row[table->FindField("n")] = 2;
    return SUCCEEDED(table->InsertRow(row));
  });
  WorkspacePtr open_all_along;
  TablePtr table;
  ASSERT_OK(Workspace::OpenFromString(connection, open_all_along, WorkspaceAccess::kReadOnly));
  ASSERT_OK(open_all_along->OpenTable("t", table));
  EXPECT_EQ(ValuesOf(*table, "n"), (std::vector<FieldValue>{1}));
  std::string bytes;
  ASSERT_OK(database.Read(bytes));
  ASSERT_OK(go.Write(""));
  EXPECT_EQ(ExitStatusOf(writer), 0);

  const FileSystemPath holding = TestFolder() / "holding";
  Process other_writer(
      {"sqlite3", database.Text(), "INSERT INTO t (n) VALUES (3)", ".shell touch " + holding.Text(), ".shell sleep 1"});
  ASSERT_TRUE(Eventually([&] { return holding.Exists(); })) << other_writer.Err();
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly));
  ASSERT_OK(workspace->OpenTable("t", table));
  EXPECT_EQ(ValuesOf(*table, "n"), (std::vector<FieldValue>{1, 2, 3}));
  EXPECT_EQ(other_writer.Wait().exit_status, 0) << other_writer.Err();
}

}  // namespace
}  // namespace zandrel
