/*
 * Checks the repair of display fields in a saved map document. The fixture creates a workspace
 * with a feature class and a plain table, and builds layers that point to them through one
 * connection string. A test saves a document with chosen display fields, runs the repair on its
 * path, and loads the document again to see what was written. The two field predicates are also
 * tested directly on the open tables.
 */
#include "publishing/mapservice/definition/display_field_repair.h"

#include <chrono>
#include <thread>

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/sample_geodatabase.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel::DisplayFieldRepair {
namespace {

class DisplayFieldRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "data.gpkg", workspace));
    ASSERT_OK(workspace->CreateTable("Roads",
                                     {{"lanes", FieldType::kInteger},
                                      {"name"},
                                      ShapeField(GeometryType::kPolyline),
                                      {"Shape_Length", FieldType::kDouble}},
                                     roads_));
    // This table has no shape and only a number besides its object ID, so it shows what the repair
    // falls back on.
    ASSERT_OK(workspace->CreateTable("Counts", {{"total", FieldType::kInteger}}, counts_));
    ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "data.gpkg"), connection_));
  }

  Layer Roads(int id, std::string display_field) const {
    return {.id = id,
            .name = "Roads",
            .data = {.dataset = "Roads", .connection_string = connection_},
            .display_field = std::move(display_field)};
  }
  Layer Counts(int id, std::string display_field) const {
    return {.id = id,
            .name = "",
            .type = LayerType::kTable,
            .data = {.dataset = "Counts", .connection_string = connection_},
            .display_field = std::move(display_field)};
  }

  // Layers come first and tables after them, so expected lists must follow that order and not the
  // ids.
  std::vector<std::string> DisplayFields(const FileSystemPath& path) {
    MapDocument document;
    EXPECT_OK(MapDocument::Load(path, document));
    std::vector<std::string> fields;
    for (const Layer& layer : document.maps[0].layers) fields.push_back(layer.display_field);
    for (const Layer& table : document.maps[0].tables) fields.push_back(table.display_field);
    return fields;
  }

  TablePtr roads_;
  TablePtr counts_;
  std::string connection_;
};

TEST_F(DisplayFieldRepairTest, ReplacesFieldsThatAreMissingOrMeasureTheShape) {
  // The next line uses this index, so a missing length field has to stop the test here.
  ASSERT_GE(roads_->LengthIndex(), 0);
  const std::string length = roads_->GetFields()[roads_->LengthIndex()].name;
  const FileSystemPath path = TestFolder() / "roads.msd";
  Layer lost = Roads(4, "");
  lost.data.dataset = "Lost";
  ASSERT_OK(MapDocument{
      {Map{.layers = {Roads(0, "db.owner.roads." + length), Roads(1, "gone"), Roads(2, "lanes"), Roads(3, ""), lost},
           .tables = {Counts(5, ""), Counts(6, "total")}}}}
                .Save(path));
  // The qualified length field, "gone" and the empty name all become "name", although "lanes" is
  // declared before it. "lanes" itself exists and stays. The layer whose dataset cannot be found
  // keeps its empty field without failing the call. Counts gets "OBJECTID" rather than its number
  // field, but keeps "total" where that was already set.
  ASSERT_OK(RefreshLayerFieldsForZDS(path));
  EXPECT_EQ(DisplayFields(path), (std::vector<std::string>{"name", "name", "lanes", "name", "", "OBJECTID", "total"}));
}

TEST_F(DisplayFieldRepairTest, LeavesADocumentWhoseFieldsAreGoodUntouched) {
  const FileSystemPath path = TestFolder() / "good.msd";
  ASSERT_OK(MapDocument{{Map{.layers = {Roads(0, "name")}, .tables = {Counts(1, "total")}}}}.Save(path));
  const int64_t saved = path.ModifiedTime();
  // Lets the clock move on, so that a rewrite of the file would show as a different modification
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_OK(RefreshLayerFieldsForZDS(path));
  EXPECT_EQ(path.ModifiedTime(), saved);
  EXPECT_TRUE(FAILED(RefreshLayerFieldsForZDS(TestFolder() / "none.msd")));
}

TEST_F(DisplayFieldRepairTest, TellsTheAreaAndLengthFieldsOfFeatureClassesOnly) {
  const std::string length = roads_->GetFields()[roads_->LengthIndex()].name;
  EXPECT_TRUE(IsAreaOrLengthField(*roads_, length));
  EXPECT_TRUE(IsAreaOrLengthField(*roads_, "db.owner.roads." + length));
  EXPECT_FALSE(IsAreaOrLengthField(*roads_, "name"));
  // The table has no shape, so none of its number fields can measure one.
  EXPECT_FALSE(IsAreaOrLengthField(*counts_, "total"));
  // Field names match without regard to case.
  EXPECT_TRUE(HasField(*counts_, "TOTAL"));
  EXPECT_FALSE(HasField(*counts_, "gone"));
}

}  // namespace
}  // namespace zandrel::DisplayFieldRepair
