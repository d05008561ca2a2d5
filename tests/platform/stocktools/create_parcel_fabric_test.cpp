/*
 * Creates a parcel fabric through the tool, from a connection string and two JSON texts, and
 * checks through a workspace opened beforehand what came of it. The failing runs come first and
 * use the fabric name of the run that succeeds, so anything they left would show in the lookups or
 * get in its way.
 */
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CreateParcelFabric, MakesTheFabricWithItsLinesRecordAndFixedPoints) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace));
  const std::string connection = "DATABASE=" + (TestFolder() / "db.gpkg").Text() + ";USER=gvx";
  // Outputs are read only after a run that succeeded; the second of them is the record, whose text
  // the count below compares with CreatedByRecord.
  const auto run = [&](const std::string& lines, std::string* record = nullptr) {
    std::vector<GPData> outputs;
    RETURN_IF_FAILED(RunTool("CreateParcelFabric",
                             {connection, R"({"name": "Town", "parcelTypes": [{"name": "Lots"}]})", lines}, &outputs));
    if (record) *record = ToText(outputs.at(1));
    return S_OK;
  };
  // A triangle with a fixed corner. Lines that are no JSON make nothing.
  const std::string triangle = R"({"record": "R1", "lines": [
      {"type": "Lots", "from": [0, 0], "to": [4, 0], "direction": 90, "distance": 4},
      {"type": "Lots", "from": [4, 0], "to": [0, 3], "distance": 5},
      {"type": "Lots", "from": [0, 3], "to": [0, 0], "direction": 180, "distance": 3}], "fixedPoints": [FIXED]})";
  // FIXED stands where the list's points go, so "[" alone leaves a bracket open and the whole text
  // is no longer JSON.
  EXPECT_EQ(run(ReplaceAll(triangle, "FIXED", "[")), E_INVALIDARG);
  ParcelFabricPtr fabric;
  EXPECT_EQ(ParcelFabric::Open(workspace, "", "Town", fabric), GDB_E_DATASET_NOT_FOUND);
  // Neither do lines that cannot be drawn, nor a fixed point where the lines have none: the fabric goes again.
  EXPECT_EQ(run(R"({"lines": []})"), E_INVALIDARG);
  EXPECT_EQ(run(ReplaceAll(triangle, "FIXED", "[9, 9]")), E_INVALIDARG);
  EXPECT_EQ(ParcelFabric::Open(workspace, "", "Town", fabric), GDB_E_DATASET_NOT_FOUND);
  DatasetName left;
  // The table of the parcel type must be gone too, not only the fabric that owned it.
  EXPECT_EQ(workspace->FindDataset("Lots", DatasetType::kAny, left), S_FALSE);

  std::string record;
  ASSERT_OK(run(ReplaceAll(triangle, "FIXED", "[0, 0]"), &record));
  ASSERT_OK(ParcelFabric::Open(workspace, "", "Town", fabric));
  TablePtr lots, points;
  ASSERT_OK(workspace->OpenTable("Lots", lots));
  ASSERT_OK(workspace->OpenTable("Town_Points", points));
  int64_t count = 0;
  // Sides of 4 and 3 at a right angle enclose 4 * 3 / 2 = 6. The area is a computed double, hence
  // the tolerance.
  ASSERT_OK(lots->Count({.where = "CreatedByRecord = '" + record + "' AND abs(ComputedArea - 6) < 1e-9"}, count));
  EXPECT_EQ(count, 1);
  // Only the corner at [0, 0] is fixed, not the other two.
  ASSERT_OK(points->Count({.where = "IsFixed = 1"}, count));
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace zandrel
