/*
 * Writes a small GeoPackage of four tables and a map document that draws them, and describes one
 * part of a raster job. `WriteTables` makes the workspace and calls `WriteTable` for each table,
 * and the first failure travels back as an HRESULT to the public function, where it fails the
 * test. `WriteSampleMap` writes the data into the same folder, because its document names the
 * GeoPackage by a relative path.
 */
#include "support/sample_data.h"

#include "platform/geodatabase/table.h"
#include "platform/raster/raster_cells.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The dataset names must match the tables that `WriteTables` makes, and the values "park" and
// "town" those that `Parcels` puts into "zone". Colours are red, green and blue in decimal: [240,
// 220, 180] is 0xF0DCB4.
constexpr std::string_view kMapDocument = R"({"maps": [{
  "name": "Layers",
  "spatialReference": {"wkid": 102100},
  "layers": [
    {"name": "Wells", "path": "sample.gpkg", "dataset": "wells",
     "renderer": {"type": "simple", "symbol": {"type": "kelmSMS", "color": [255, 0, 0], "size": 9}}},
    {"name": "Roads", "path": "sample.gpkg", "dataset": "roads",
     "renderer": {"type": "simple", "symbol": {"type": "kelmSLS", "color": [0, 0, 0], "width": 3}}},
    {"name": "Parcels", "path": "sample.gpkg", "dataset": "parcels",
     "renderer": {"type": "uniqueValue", "field1": "zone", "uniqueValueInfos": [
       {"value": "park", "label": "Park",
        "symbol": {"type": "kelmSFS", "color": [0, 200, 0], "outline": {"color": [128, 128, 128], "width": 1.5}}},
       {"value": "town", "label": "Town",
        "symbol": {"type": "kelmSFS", "color": [240, 220, 180], "outline": {"color": [128, 128, 128], "width": 1.5}}}]}}
  ],
  "tables": [{"name": "Owners", "path": "sample.gpkg", "dataset": "owners"}]
}]})";

// An empty `zone` means that the table has no such field; `wkt` is read only for tables with
// shapes.
struct SampleRow {
  std::string name;
  std::string wkt;
  std::string zone;
};

// `rows` must not be empty: the first row decides whether the table gets the field "zone".
HRESULT WriteTable(Workspace& workspace, std::string_view name, GeometryType type, const std::vector<SampleRow>& rows) {
  const SpatialReference reference = SpatialReference::WebMercator();
  Fields fields{{.name = "name"}};
  if (!rows.front().zone.empty()) fields.push_back({.name = "zone"});
  if (type != GeometryType::kNull) {
    fields.push_back({.name = "shape", .type = FieldType::kGeometry, .geometry = {type, reference}});
  }
  TablePtr table;
  RETURN_IF_FAILED(workspace.CreateTable(name, fields, table));

  InsertCursor cursor;
  RETURN_IF_FAILED(table->Insert(cursor));
  for (const SampleRow& sample : rows) {
    Row row = table->NewRow();
    // Fields are looked up by name, so nothing here depends on where the table places its columns.
    row[table->FindField("name")] = sample.name;
    if (!sample.zone.empty()) row[table->FindField("zone")] = sample.zone;
    if (table->IsFeatureClass()) {
      // emplace puts an empty geometry into the row's value and returns a reference to it, which
      // FromWkt then fills in place.
      RETURN_IF_FAILED(Geometry::FromWkt(sample.wkt, reference, row[table->ShapeIndex()].emplace<Geometry>()));
    }
    RETURN_IF_FAILED(cursor.Insert(row));
  }
  // The result of finishing is the result of the whole write, so a failure at this last step is
  // not lost.
  return cursor.Finish();
}

// The squares have sides of 10000 and are numbered from the south-west corner, eastwards and then
// northwards. Parcel 7 is row 1, column 2: it spans (20000, 10000) to (30000, 20000) and lies in
// the "town" half.
std::vector<SampleRow> Parcels() {
  constexpr double kSide = kSampleSide / 4;
  std::vector<SampleRow> parcels;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const Envelope square{column * kSide, row * kSide, (column + 1) * kSide, (row + 1) * kSide};
      parcels.push_back({fmt::format("Parcel {}", parcels.size() + 1), Geometry::FromEnvelope(square).ToWkt(),
                         column < 2 ? "park" : "town"});
    }
  }
  return parcels;
}

HRESULT WriteTables(const FileSystemPath& path) {
  RETURN_IF_FAILED(path.Parent().CreateDirectories());
  // Removes the result of an earlier call, so that the workspace is created anew and the tables do
  // not meet older ones of the same name.
  RETURN_IF_FAILED(path.Delete());
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kGeoPackage, path, workspace));
  RETURN_IF_FAILED(WriteTable(*workspace, "parcels", GeometryType::kPolygon, Parcels()));
  RETURN_IF_FAILED(WriteTable(
      *workspace, "roads", GeometryType::kPolyline,
      {{"High Street", "LINESTRING (0 20000, 40000 20000)"}, {"Mill Lane", "LINESTRING (20000 0, 20000 40000)"}}));
  RETURN_IF_FAILED(
      WriteTable(*workspace, "wells", GeometryType::kPoint,
                 {{"Old", "POINT (5000 5000)"}, {"Deep", "POINT (15000 35000)"}, {"Dry", "POINT (35000 25000)"}}));
  // Only the names are given, so these rows have neither shape nor zone. "Zoë" brings in a letter
  // outside ASCII.
  return WriteTable(*workspace, "owners", GeometryType::kNull, {{"Ada"}, {"Zoë"}});
}

}  // namespace

FileSystemPath WriteSampleData(const FileSystemPath& folder) {
  FileSystemPath path = folder / "sample.gpkg";
  EXPECT_OK(WriteTables(path));
  return path;
}

FileSystemPath WriteSampleMap(const FileSystemPath& folder) {
  WriteSampleData(folder);
  FileSystemPath path = folder / "sample.msd";
  EXPECT_OK(path.Write(kMapDocument));
  return path;
}

RasterPartOrder SampleBandPart(const FileSystemPath& raster, int part, int parts, const FileSystemPath& target,
                               int first_row, int row_count) {
  // The raster is read only for its grid. The order carries the grid of the whole raster, and
  // `first_row` and `row_count` say which rows of it the part covers: two halves of 256 rows would
  // be 0 and 128, each with 128 rows.
  Cells whole;
  EXPECT_OK(ReadCells(raster, whole));
  return {
      .raster_function = R"({"name": "ExtractBand", "variables": [{"name": "Raster", "isDataset": true, "value": ")" +
                         raster.Text() + R"("}, {"name": "BandIDs", "value": [2]}]})",
      .grid = whole.grid,
      .part = part,
      .parts = parts,
      .target = target.Text(),
      .first_row = first_row,
      .row_count = row_count};
}

}  // namespace zandrel
