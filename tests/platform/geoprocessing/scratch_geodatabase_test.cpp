#include "platform/geoprocessing/scratch_geodatabase.h"

#include "platform/geodatabase/table.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(ScratchGeodatabase, IsMadeOnFirstUseAndKeptForTheRunOnly) {
  const FileSystemPath run = TestFolder() / "jobs/j1/scratch";
  WorkspacePtr first;
  ASSERT_OK(OpenScratchGeodatabase(run, first));
  EXPECT_EQ(first->Kind(), WorkspaceKind::kFileGeodatabase);
  EXPECT_EQ(first->Path(), run / "scratch.gdb");
  TablePtr table;
  ASSERT_OK(first->CreateTable("Points", {{"OBJECTID", FieldType::kOID}, {"Name", FieldType::kString}}, table));

  // A later tool of the same run finds what the first left; another run starts empty.
  WorkspacePtr again;
  ASSERT_OK(OpenScratchGeodatabase(run, again));
  EXPECT_OK(again->OpenTable("Points", table));
  WorkspacePtr other;
  ASSERT_OK(OpenScratchGeodatabase(TestFolder() / "jobs/j2/scratch", other));
  EXPECT_FALSE(SUCCEEDED(other->OpenTable("Points", table)));

  EXPECT_FALSE(SUCCEEDED(OpenScratchGeodatabase(FileSystemPath(), other)));
}

}  // namespace
}  // namespace zandrel
