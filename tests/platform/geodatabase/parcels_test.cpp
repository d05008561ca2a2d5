#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/versions/versions.h"
#include "town_fabric.h"

namespace zandrel {
namespace {

using ParcelsTest = TownFabric;

TEST_F(ParcelsTest, BuildsDeletesAndMerges) {
  EXPECT_EQ(Count(*lots_), 2);
  EXPECT_EQ(Count(*points_), 6);
  EXPECT_EQ(Count(*lots_, "CreatedByRecord = '" + ToString(record_) + "'"), 2);

  // The shared line and its points stay with the lot on the right.
  ASSERT_OK(fabric_->DeleteParcels({LotAt(2, 2)}));
  EXPECT_EQ(Count(*lots_), 1);
  EXPECT_EQ(Count(*lines_), 4);
  EXPECT_EQ(Count(*points_), 4);
  EXPECT_EQ(Count(*lines_, "Distance = 10"), 2);
}

TEST_F(ParcelsTest, AssigningTheRecordThatRetiredAParcelMakesItHistoric) {
  GUID second;
  ASSERT_OK(fabric_->AddRecord("R2", second));
  ASSERT_OK(fabric_->AssignFeaturesToRecord({LotAt(2, 2)}, second, false));
  EXPECT_EQ(Count(*lots_, "CreatedByRecord = '" + ToString(second) + "' AND IsHistoric = 0"), 1);
  ASSERT_OK(fabric_->AssignFeaturesToRecord({LotAt(8, 8)}, second, true));
  EXPECT_EQ(Count(*lots_, "RetiredByRecord = '" + ToString(second) + "' AND IsHistoric = 1"), 1);
  // The line between the lots stays with the current one on the left.
  EXPECT_EQ(Count(*lines_, "RetiredByRecord = '" + ToString(second) + "' AND IsHistoric = 1"), 3);
  EXPECT_EQ(Count(*lines_, "RetiredByRecord IS NULL"), 4);
}

// The strip of a parcel of the type "Tax" moves from the west lot to the east one.
TEST_F(ParcelsTest, TransferMovesTheAreaBetweenNeighbours) {
  TablePtr tax;
  ASSERT_OK(workspace_->OpenTable("Tax", tax));
  Row row = tax->NewRow();
  row[tax->ShapeIndex()] = Shape("POLYGON ((4 0, 5 0, 5 10, 4 10, 4 0))", {});
  ASSERT_OK(tax->InsertRow(row));
  const ParcelFeature strip{"Tax", ParseGuid(std::get<std::string>(row[tax->GlobalIdIndex()])).value()};
  ASSERT_OK(fabric_->TransferParcel(strip, {LotAt(2, 2)}, {LotAt(8, 8)}, record_, -1));
  EXPECT_EQ(Count(*lots_, "RetiredByRecord IS NULL"), 2);
  EXPECT_DOUBLE_EQ(ActiveArea(), 100);
  EXPECT_DOUBLE_EQ(
      std::get<Geometry>(ValuesOf(*lots_, "Shape", {.where = "RetiredByRecord IS NULL AND ComputedArea < 50"}).at(0))
          .Area(),
      40);
  EXPECT_EQ(Count(*lots_, "RetiredByRecord = '" + ToString(record_) + "'"), 2);
}

TEST_F(ParcelsTest, ChangesTypesCopiesLinesAndKeepsHistory) {
  TablePtr tax, tax_lines, records;
  ASSERT_OK(workspace_->OpenTable("Tax", tax));
  ASSERT_OK(workspace_->OpenTable("Tax_Lines", tax_lines));
  ASSERT_OK(workspace_->OpenTable("Town_Records", records));
  const ParcelFeature west = LotAt(2, 2);
  const std::string retired_by = "RetiredByRecord = '" + ToString(record_) + "'";

  // A copy of the west lot's four lines and shape, the lot itself retired.
  ASSERT_OK(fabric_->CopyLinesToParcelType(
      {west}, record_, {.mark_parent_as_historic = true, .use_source_line_attributes = true}, "Tax", 3, {}));
  EXPECT_EQ(Count(*tax_lines, "Distance IN (5, 10)"), 4);
  EXPECT_EQ(Count(*tax, "Subtype = 3 AND ComputedArea = 50"), 1);
  EXPECT_EQ(Count(*lots_, retired_by + " AND IsHistoric = 1"), 1);
  // Current again, and historic once more.
  ASSERT_OK(fabric_->UpdateParcelHistory({west}, false, {}));
  EXPECT_EQ(Count(*lots_, "RetiredByRecord IS NULL AND IsHistoric = 0"), 2);
  ASSERT_OK(fabric_->UpdateParcelHistory({west}, true, record_));
  EXPECT_EQ(Count(*lots_, retired_by + " AND IsHistoric = 1"), 1);
  ASSERT_OK(fabric_->UpdateParcelHistory({west}, false, {}));
  // Historic without a record, the west lot leaves its face open for a seed.
  TablePtr seeds;
  ASSERT_OK(workspace_->OpenTable("Town_Seeds", seeds));
  ASSERT_OK(fabric_->UpdateParcelHistory({west}, true, {}));
  ASSERT_OK(fabric_->CreateSeeds({}, {}));
  EXPECT_EQ(Count(*seeds), 1);
  ASSERT_OK(fabric_->UpdateParcelHistory({west}, false, {}));

  // The east lot goes to the other type with its GlobalID; of its lines only the one that the west lot shares stays.
  const ParcelFeature east = LotAt(8, 8);
  ASSERT_OK(fabric_->ChangeParcelType({east}, "Tax", -1));
  EXPECT_EQ(Count(*tax, "GlobalID = '" + ToString(east.global_id) + "'"), 1);
  EXPECT_EQ(Count(*lots_), 1);
  EXPECT_EQ(Count(*lines_), 4);
  EXPECT_EQ(Count(*points_), 6);

  // Two copies of the west lot, numbered from 5 by 10.
  ASSERT_OK(fabric_->DuplicateParcels({west}, "Lots", -1, 2, "Name", 5, 10, record_));
  EXPECT_EQ(ValuesOf(*lots_, "Name", {.where = "Name IS NOT NULL AND Name <> ''"}), (Values{"5", "15"}));

  // The labels stand on the side of the lots, left of every line's direction.
  ASSERT_OK(fabric_->SetParcelLineLabelPositions(std::nullopt));
  EXPECT_EQ(Count(*lines_, "LabelPosition = 1"), 4);

  GUID second;
  ASSERT_OK(fabric_->AddRecord("R2", second));
  Row seed = seeds->NewRow();
  seed[seeds->FindField("CreatedByRecord")] = ToString(record_);
  ASSERT_OK(seeds->InsertRow(seed));
  ASSERT_OK(fabric_->ReassignFeaturesToRecord(record_, second, true));
  EXPECT_EQ(Count(*lots_, "CreatedByRecord = '" + ToString(record_) + "'"), 0);
  EXPECT_EQ(Count(*lots_, "CreatedByRecord = '" + ToString(second) + "'"), 3);
  EXPECT_EQ(Count(*records), 1);
  // The seed of the deleted record is the other one's now.
  EXPECT_EQ(Count(*seeds, "CreatedByRecord = '" + ToString(second) + "'"), 1);
}

// A class of the fabric that lost a field which the operations read is refused when the fabric opens, in a sentence
// that names it; only the flag of the adjustment's lines may be missing, as in a fabric made before lines were flagged.
TEST_F(ParcelsTest, AFabricWhoseClassLacksAFieldDoesNotOpen) {
  TablePtr residuals;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentLines", residuals));
  ASSERT_OK(residuals->DeleteField("Flagged"));
  ParcelFabricPtr opened;
  ASSERT_OK(ParcelFabric::Open(workspace_, "", "Town", opened));

  ASSERT_OK(lines_->DeleteField("LabelPosition"));
  EXPECT_EQ(ParcelFabric::Open(workspace_, "", "Town", opened), GDB_E_FIELD_NOT_FOUND);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("'LabelPosition'"));
}

// A fabric whose class names are taken is refused before any of its tables is made.
TEST_F(ParcelsTest, AFabricOfTakenNamesMakesNothing) {
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(R"({"name": "Other", "parcelTypes": [{"name": "Lots"}]})", json));
  ParcelFabricDefinition definition;
  ASSERT_OK(ParcelFabricDefinitionFromJson(json, definition));
  ParcelFabricPtr other;
  EXPECT_EQ(ParcelFabric::Create(workspace_, definition, other), E_ALREADYEXISTS);
  DatasetName left;
  EXPECT_EQ(workspace_->FindDataset("Other_Records", DatasetType::kAny, left), S_FALSE);
}

// A client may give a shape in another spatial reference than the fabric's: it is projected into the fabric's first.
TEST(ParcelFabricReference, ShapesOfARequestAreProjectedIntoTheFabric) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "metric.gpkg", workspace));
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(
      R"({"name": "Metric", "parcelTypes": [{"name": "Lots"}], "spatialReference": {"wkid": 3857}})", json));
  ParcelFabricDefinition definition;
  ASSERT_OK(ParcelFabricDefinitionFromJson(json, definition));
  ParcelFabricPtr fabric;
  ASSERT_OK(ParcelFabric::Create(workspace, definition, fabric));
  TablePtr lines, lots;
  ASSERT_OK(workspace->OpenTable("Lots_Lines", lines));
  ASSERT_OK(workspace->OpenTable("Lots", lots));
  for (const char* wkt :
       {"LINESTRING (0 0, 5 0)", "LINESTRING (5 0, 10 0)", "LINESTRING (10 0, 10 10)", "LINESTRING (10 10, 5 10)",
        "LINESTRING (5 10, 0 10)", "LINESTRING (0 10, 0 0)", "LINESTRING (5 0, 5 10)"}) {
    Row row = lines->NewRow();
    row[lines->ShapeIndex()] = Shape(wkt, SpatialReference::WebMercator());
    ASSERT_OK(lines->InsertRow(row));
  }
  // In degrees, about 5.1 by 11 metres from the origin: the face of the west lot alone.
  ASSERT_OK(
      fabric->Build(Geometry::FromEnvelope({-0.00001, -0.00001, 0.000046, 0.0001, SpatialReference::Wgs84()}), {}));
  int64_t count = 0;
  ASSERT_OK(lots->Count({}, count));
  EXPECT_EQ(count, 1);
}

// The parents of a merge are historic, and keep their lines and points when the merged parcel is deleted.
TEST_F(ParcelsTest, DeletingAParcelKeepsWhatHistoricParcelsUse) {
  ASSERT_OK(fabric_->MergeParcels(ParcelFeatures{LotAt(2, 2), LotAt(8, 8)}, record_, "Lots", {}, -1, {}));
  ASSERT_OK(fabric_->DeleteParcels({LotAt(5, 5)}));
  EXPECT_EQ(Count(*lots_), 2);
  EXPECT_EQ(Count(*lines_), 7);
  EXPECT_EQ(Count(*points_), 6);
}

TEST_F(ParcelsTest, MergesClipsAndRefusesMissingRecords) {
  GUID second;
  ASSERT_OK(fabric_->AddRecord("R2", second));
  ASSERT_OK(fabric_->MergeParcels(ParcelFeatures{LotAt(2, 2), LotAt(8, 8)}, second, "Lots", {}, -1, {}));
  EXPECT_EQ(Count(*lots_, "RetiredByRecord IS NULL"), 1);
  EXPECT_EQ(Count(*lots_, "RetiredByRecord = '" + ToString(second) + "' AND IsHistoric = 1"), 2);
  EXPECT_DOUBLE_EQ(ActiveArea(), 100);

  ASSERT_OK(fabric_->ClipParcels({LotAt(5, 5)}, second, {}, Shape("POLYGON ((0 0, 3 0, 3 10, 0 10, 0 0))", {}),
                                 ClipOption::kDiscardArea, -1));
  EXPECT_DOUBLE_EQ(ActiveArea(), 70);
  // The cut leaves an open face, which takes one seed however often seeds are made.
  TablePtr seeds;
  ASSERT_OK(workspace_->OpenTable("Town_Seeds", seeds));
  ASSERT_OK(fabric_->CreateSeeds({}, second));
  ASSERT_OK(fabric_->CreateSeeds({}, second));
  EXPECT_EQ(Count(*seeds), 1);

  const struct {
    const char* what;
    HRESULT hr;
  } refusals[] = {
      {"duplicate without a record", fabric_->DuplicateParcels({LotAt(5, 5)}, "Tax", -1, 1, "", 1, 1, GUID{})},
      {"repeat count 0", fabric_->DuplicateParcels({LotAt(5, 5)}, "Tax", -1, 0, "", 1, 1, second)},
      {"copies numbered in the history",
       fabric_->DuplicateParcels({LotAt(5, 5)}, "Tax", -1, 1, "IsHistoric", 1, 1, second)},
      {"reassign to none", fabric_->ReassignFeaturesToRecord(second, GUID{}, false)},
      {"unknown type", fabric_->ChangeParcelType({LotAt(5, 5)}, "None", -1)},
      {"unknown parcel", fabric_->DeleteParcels({{"Lots", NewGuid()}})},
      {"override of the history", fabric_->CopyLinesToParcelType({LotAt(5, 5)}, second, {}, "Tax", kKeepSubtype,
                                                                 {{{"IsHistoric", JsonValue(1)}}})},
      {"override of the shape",
       fabric_->CopyLinesToParcelType({LotAt(5, 5)}, second, {}, "Tax", kKeepSubtype, {{{"shape", JsonValue("x")}}})},
  };
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.hr, GDB_E_INVALID_REQUEST_VALUE) << refusal.what;
  EXPECT_DOUBLE_EQ(ActiveArea(), 70);
  TablePtr tax_lines;
  ASSERT_OK(workspace_->OpenTable("Tax_Lines", tax_lines));
  EXPECT_EQ(Count(*tax_lines), 0);  // The overrides are refused before anything is copied.

  // A historic parcel keeps the record that retired it: an edit that would retire it again is refused.
  std::vector<ParcelFeature> historic;
  for (const FieldValue& id : ValuesOf(*lots_, "GlobalID", {.where = "IsHistoric = 1"})) {
    historic.push_back({"Lots", ParseGuid(std::get<std::string>(id)).value()});
  }
  ASSERT_EQ(historic.size(), 3u);
  GUID third;
  ASSERT_OK(fabric_->AddRecord("R3", third));
  EXPECT_EQ(fabric_->MergeParcels(ParcelFeatures{historic[0], LotAt(5, 5)}, third, "Lots", {}, -1, {}),
            GDB_E_INVALID_REQUEST_VALUE);
  EXPECT_EQ(fabric_->ClipParcels({historic[1]}, third, {}, Shape("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", {}),
                                 ClipOption::kDiscardArea, -1),
            GDB_E_INVALID_REQUEST_VALUE);
  EXPECT_EQ(Count(*lots_, "RetiredByRecord = '" + ToString(third) + "'"), 0);
  EXPECT_DOUBLE_EQ(ActiveArea(), 70);
}

// The remainder of a clip that preserves the area keeps its parent's stated area; the other parcels of the record
// keep theirs.
TEST_F(ParcelsTest, AClipThatPreservesTheAreaChangesOnlyTheRemainder) {
  int64_t count = 0;
  ASSERT_OK(
      lots_->UpdateRows({.object_ids = std::vector<int64_t>{1}}, {{"StatedArea", 51.0}}, Stamping::kStamp, count));
  ASSERT_OK(
      lots_->UpdateRows({.object_ids = std::vector<int64_t>{2}}, {{"StatedArea", 49.0}}, Stamping::kStamp, count));
  ASSERT_OK(fabric_->ClipParcels({LotAt(8, 8)}, record_, {}, Shape("POLYGON ((9 0, 10 0, 10 10, 9 10, 9 0))", {}),
                                 ClipOption::kPreserveArea, -1));
  const std::string active = "RetiredByRecord IS NULL AND ";
  EXPECT_EQ(Count(*lots_, active + "StatedArea = 51 AND ComputedArea = 50"), 1);
  EXPECT_EQ(Count(*lots_, active + "StatedArea = 49 AND ComputedArea = 40"), 1);
}

TEST_F(ParcelsTest, AnEditSessionThatIsNotSavedUndoesTheOperation) {
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("DEFAULT", {}));
    ASSERT_OK(fabric_->DeleteParcels({LotAt(2, 2), LotAt(8, 8)}));
    EXPECT_EQ(Count(*lots_), 0);
  }
  EXPECT_EQ(Count(*lots_), 2);
  EXPECT_EQ(Count(*lines_), 7);
}

// One distance of the lot on the right is 10.2 where its points lie 10 apart; the others agree. Held at (0 0) and
// (0 10), the adjustment moves the far corners; the apply moves the lines and parcel corners with them.
TEST_F(ParcelsTest, LeastSquaresFindsAndAppliesTheShifts) {
  int64_t count = 0;
  ASSERT_OK(points_->UpdateRows({.geometry = Geometry::FromEnvelope({-0.1, -0.1, 0.1, 10.1})},
                                {{"IsFixed", int64_t{1}}}, Stamping::kStamp, count));
  ASSERT_EQ(count, 2);
  ASSERT_OK(lines_->UpdateRows({.object_ids = std::vector<int64_t>{3}}, {{"Distance", 10.2}}, Stamping::kStamp, count));
  ASSERT_EQ(count, 1);

  const std::vector<FieldValue> before = ValuesOf(*points_, "Shape", {});
  std::string summary;
  ASSERT_OK(
      fabric_->AnalyzeByLeastSquares(std::nullopt, AdjustmentType::kWeightedLeastSquares, 1e-6, nullptr, summary));
  EXPECT_NE(summary.find("observations"), std::string::npos) << summary;
  TablePtr shifts;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentPoints", shifts));
  EXPECT_EQ(Count(*shifts), 4);
  // The strong directions keep the blunder mostly in its residual: the far corners move 2 mm outwards, the middle
  // ones 1 mm.
  EXPECT_EQ(Count(*shifts, "Shift > 0.0015 AND ShiftX > 0"), 2);
  EXPECT_EQ(Count(*shifts, "Shift > 0.0005"), 4);
  // The wrong distance is flagged, and only it; the analysis moves no point.
  Row wrong;
  ASSERT_OK(lines_->GetRow(3, wrong));
  const std::string wrong_id = std::get<std::string>(wrong[lines_->FindField("GlobalID")]);
  TablePtr residuals;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentLines", residuals));
  EXPECT_EQ(Count(*residuals, "Flagged = 1"), 1);
  EXPECT_EQ(Count(*residuals, "Flagged = 1 AND LineID = '" + wrong_id + "'"), 1);
  EXPECT_NE(summary.find("distance of the line " + wrong_id + " is flagged"), std::string::npos) << summary;
  EXPECT_EQ(ValuesOf(*points_, "Shape", {}), before);

  // A cancel is seen before the first iteration.
  ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  cancel->Cancel();
  EXPECT_EQ(
      fabric_->AnalyzeByLeastSquares(std::nullopt, AdjustmentType::kConsistencyCheck, 1e-6, cancel.Get(), summary),
      E_ABORT);

  int points_moved = 0;
  ASSERT_OK(fabric_->ApplyLeastSquaresAdjustment(0.0015, true, nullptr, points_moved));
  EXPECT_EQ(points_moved, 2);
  EXPECT_EQ(Count(*points_, "IsFixed = 1"), 2);
  EXPECT_GT(ActiveArea(), 100);
  EXPECT_EQ(Count(*shifts), 0);
}

// A table of the results that lost a field is refused before anything is written. A fabric made before lines were
// flagged has no field for the flag, and is analysed all the same.
TEST_F(ParcelsTest, LeastSquaresRefusesResultTablesThatLackAField) {
  int64_t count = 0;
  ASSERT_OK(points_->UpdateRows({.geometry = Geometry::FromEnvelope({-0.1, -0.1, 0.1, 10.1})},
                                {{"IsFixed", int64_t{1}}}, Stamping::kStamp, count));
  TablePtr shifts, residuals;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentPoints", shifts));
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentLines", residuals));
  std::string summary;
  auto analyze = [&] {
    return fabric_->AnalyzeByLeastSquares(std::nullopt, AdjustmentType::kWeightedLeastSquares, 1e-6, nullptr, summary);
  };

  ASSERT_OK(residuals->DeleteField("Flagged"));
  ASSERT_OK(analyze());
  const int64_t lines = Count(*residuals);
  EXPECT_GT(lines, 0);
  EXPECT_EQ(Count(*shifts), 4);

  ASSERT_OK(residuals->DeleteField("DistanceResidual"));
  EXPECT_EQ(analyze(), GDB_E_FIELD_NOT_FOUND);
  ASSERT_OK(shifts->DeleteField("ShiftX"));
  EXPECT_EQ(analyze(), GDB_E_FIELD_NOT_FOUND);
  EXPECT_EQ(Count(*shifts), 4);
  EXPECT_EQ(Count(*residuals), lines);

  ASSERT_OK(shifts->DeleteField("PointID"));
  int points_moved = -1;
  EXPECT_EQ(fabric_->ApplyLeastSquaresAdjustment(0, false, nullptr, points_moved), GDB_E_FIELD_NOT_FOUND);
  EXPECT_EQ(points_moved, 0);
  EXPECT_EQ(Count(*shifts), 4);
}

}  // namespace
}  // namespace zandrel
