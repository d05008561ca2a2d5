#include <gtest/gtest.h>

#include <string>

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "sample_geodatabase.h"
#include "support/process.h"
#include "support/testing.h"

// Readers of a database that other processes write.
namespace zandrel {
namespace {

// A writer holds the database for longer than GDAL waits for a lock, and no other connection can begin to read: its
// rows are not yet in the database's file, only in its log. GDAL's read-only open, which used to fall back to reading
// the file as if nothing changed it, and so read it without the rows, waits for it and then sees them.
TEST(Readers, WaitForAWriterThatHoldsTheDatabaseAndSeeWhatItWrote) {
  const FileSystemPath database = TestFolder() / "managed.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
    ASSERT_OK(workspace->CreateTable("t", {{"n", FieldType::kInteger}}, table));
    Row row = table->NewRow();
    row[table->FindField("n")] = 1;
    ASSERT_OK(table->InsertRow(row));
  }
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

}  // namespace
}  // namespace zandrel
