/*
 * Moves a relationship class from object IDs to global IDs as its keys, while the test keeps both
 * of its tables open. The test links one owner to one parcel by number, lends its workspace to the
 * tool through a view, and then reads the owner's row and the stored definition to see that both
 * have changed.
 */
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/table.h"
#include "platform/stocktools/table_view.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

HRESULT RunMigration(const std::string& relationship_class) {
  return RunTool("MigrateRelationshipClass", {relationship_class});
}

// The caller keeps its tables open, and so their schema locks: the tool works through its connection.
TEST(MigrateRelationshipClass, ReKeysTheClassOfALentWorkspace) {
  WorkspacePtr workspace;
  TablePtr parcels, owners;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("Parcels", {{"GlobalID", FieldType::kGlobalID}}, parcels));
  ASSERT_OK(workspace->CreateTable("Owners", {{"parcel", FieldType::kInteger}}, owners));
  // The first row gets object ID 1, the number that the owner below holds as its foreign key.
  ASSERT_OK(workspace->ExecuteSql("INSERT INTO Parcels (GlobalID) VALUES ('{00000000-0000-0000-0000-00000000000A}')"));
  ASSERT_OK(workspace->ExecuteSql("INSERT INTO Owners (parcel) VALUES (1)"));
  ASSERT_OK(CreateRelationshipClass(*workspace, {.name = "Owns",
                                                 .origin = "Parcels",
                                                 .destination = "Owners",
                                                 .origin_primary_key = "OBJECTID",
                                                 .origin_foreign_key = "parcel"}));

  EXPECT_EQ(RunMigration((TestFolder() / "db.gpkg/Missing").Text()), GDB_E_DATASET_NOT_FOUND);
  {
    // The view's name leads the tool to the workspace already open here. The view is kept in scope
    // until the run has ended, since the name is good only while it lives.
    const RelationshipClassView view(*workspace, "Owns");
    ASSERT_OK(RunMigration(view.Name()));
  }
  Row row;
  ASSERT_OK(owners->GetRow(1, row));
  // The key was the integer 1 and is now the parcel's global ID as text, read through the table
  // handle opened before the run.
  EXPECT_EQ(row[owners->FindField("parcel")], FieldValue("{00000000-0000-0000-0000-00000000000A}"));
  RelationshipClass owns;
  ASSERT_OK(OpenRelationshipClass(*workspace, "Owns", owns));
  EXPECT_EQ(owns.origin_primary_key, "GlobalID");
}

}  // namespace
}  // namespace zandrel
