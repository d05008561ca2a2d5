/*
 * Lays out the GeoPackage bookkeeping tables in a status database and encodes shapes for its
 * polygon tables. CreateCatalog has to run first, because the other functions read or write the
 * tables it makes. CreatePolygonTable builds on CreateTable, then marks the new table as a feature
 * table under the srs_id that RegisterReference found. EncodeShape later reads that id back from
 * gpkg_geometry_columns, so that a blob's header agrees with its table.
 */
#include "platform/tiles/status/internal/geopackage.h"

#include <ogr_geometry.h>

#include <memory>

#include "platform/com/error_info.h"

namespace zandrel::geopackage {
namespace {

// Has to match the undefined Cartesian row that kCatalog inserts.
constexpr int kUndefinedReferenceId = -1;
// Registry codes end here. A system without one gets a number above them.
constexpr int kLastRegistryCode = 32767;

// IF NOT EXISTS and OR IGNORE let the script run again over a finished catalog. The two seeded
// rows also keep max(srs_id) in RegisterReference from being NULL.
constexpr char kCatalog[] = R"(
PRAGMA application_id = 0x47504B47;
PRAGMA user_version = 10200;
CREATE TABLE IF NOT EXISTS gpkg_spatial_ref_sys (
  srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);
CREATE TABLE IF NOT EXISTS gpkg_contents (
  table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE, description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER REFERENCES gpkg_spatial_ref_sys (srs_id));
CREATE TABLE IF NOT EXISTS gpkg_geometry_columns (
  table_name TEXT NOT NULL UNIQUE REFERENCES gpkg_contents (table_name), column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL REFERENCES gpkg_spatial_ref_sys (srs_id),
  z TINYINT NOT NULL, m TINYINT NOT NULL, PRIMARY KEY (table_name, column_name));
INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES
  ('Undefined Cartesian SRS', -1, 'NONE', -1, 'undefined', NULL),
  ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL);
)";

// Finds or adds the row of a system. A definition that is already there gives its id back;
// otherwise the next free number above kLastRegistryCode is taken, so the first system without a
// code gets 32768 and the second 32769.
HRESULT RegisterReference(StatusDatabase& database, const SpatialReference& reference, int& id) {
  id = kUndefinedReferenceId;
  if (reference.IsUnknown()) return S_OK;
  const std::string wkt = reference.ToWkt();
  JsonObject row;
  RETURN_IF_FAILED(
      database.QueryRow("SELECT ifnull((SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ?1), "
                        "max(max(srs_id), ?2) + 1) AS id FROM gpkg_spatial_ref_sys",
                        {wkt, kLastRegistryCode}, row));
  const bool registered = reference.LatestWkid() > 0 && reference.LatestWkid() <= kLastRegistryCode;
  // A registry code wins over the id from the query, and OR IGNORE below then leaves an existing
  // row of that code as it is.
  id = registered ? reference.LatestWkid() : row["id"].AsInt().value_or(id);
  return database.Execute("INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES (?1, ?2, ?3, ?2, ?4, NULL)",
                          {reference.Name(), id, registered ? "EPSG" : "NONE", wkt});
}

}  // namespace

HRESULT CreateCatalog(StatusDatabase& database) {
  RETURN_IF_FAILED(database.ExecuteScript(kCatalog));
  int id = 0;
  return RegisterReference(database, SpatialReference::Wgs84(), id);
}

// Drops the old table with its rows. The name is quoted here, but `columns` goes in as raw SQL and
// must not be empty, since a comma precedes it.
HRESULT CreateTable(StatusDatabase& database, std::string_view name, std::string_view columns) {
  RETURN_IF_FAILED(database.ExecuteScript(
      fmt::format("DROP TABLE IF EXISTS {0}; CREATE TABLE {0} (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, {1})",
                  QuoteName(name), columns)));
  return database.Execute(
      "INSERT OR REPLACE INTO gpkg_contents (table_name, data_type, identifier) VALUES (?1, 'attributes', ?1)", {name});
}

HRESULT CreatePolygonTable(StatusDatabase& database, std::string_view name, std::string_view columns,
                           const SpatialReference& reference) {
  int id = 0;
  RETURN_IF_FAILED(RegisterReference(database, reference, id));
  RETURN_IF_FAILED(CreateTable(database, name, fmt::format("shape MULTIPOLYGON, {}", columns)));
  // CreateTable has just listed the table as 'attributes' without a reference, so both are
  // corrected here.
  RETURN_IF_FAILED(database.Execute(
      "UPDATE gpkg_contents SET data_type = 'features', srs_id = ?2 WHERE table_name = ?1", {name, id}));
  return database.Execute("INSERT OR REPLACE INTO gpkg_geometry_columns VALUES (?1, 'shape', 'MULTIPOLYGON', ?2, 0, 0)",
                          {name, id});
}

HRESULT EncodeShape(StatusDatabase& database, std::string_view table, const Geometry& shape, SqlBlob& blob) {
  blob = {};
  if (shape.IsEmpty() || (shape.Type() != GeometryType::kPolygon && shape.Type() != GeometryType::kEnvelope))
    return S_OK;
  JsonObject row;
  RETURN_IF_FAILED(database.QueryRow("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = ?1", {table}, row));
  // An undefined id of -1 wraps to 0xFFFFFFFF, whose bytes read as -1 again when taken as signed.
  const auto id = static_cast<uint32_t>(row["srs_id"].AsInt().value_or(kUndefinedReferenceId));

  // forceToMultiPolygon takes ownership of its argument, hence the clone. Flattening comes before
  // the size is taken and matches the z and m of 0 in gpkg_geometry_columns.
  const std::unique_ptr<OGRGeometry> polygons(OGRGeometryFactory::forceToMultiPolygon(shape.Native()->clone()));
  polygons->flattenTo2D();
  // Version 0, little-endian, without an envelope.
  std::string& bytes = blob.bytes.emplace("GP\0\1", 4);
  // Lowest byte first: 4326 is 0x10E6 and becomes E6 10 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(id >> shift);
  const size_t header_size = bytes.size();
  // exportToWkb writes into memory that must already be large enough.
  bytes.resize(header_size + polygons->WkbSize());
  polygons->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(bytes.data() + header_size), wkbVariantIso);
  return S_OK;
}

}  // namespace zandrel::geopackage
