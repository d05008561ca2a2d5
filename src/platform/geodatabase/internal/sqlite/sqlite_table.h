/*
 * Presents one table of an SQLite database as a TableStore, so that the code above it reads, edits
 * and alters rows without knowing the format. The table name and the geometry column are kept
 * here, and the name of the spatial index is built from them at each use. The store and the
 * database are held by reference, so both must outlive the table.
 */
#pragma once

#include "platform/geodatabase/internal/sqlite/sqlite_rows.h"
#include "platform/geodatabase/internal/sqlite/sqlite_store.h"

namespace zandrel {

class SqliteTable final : public TableStore {
 public:
  SqliteTable(SqliteStore& store, std::string name);

  HRESULT ReadFields(Fields& fields) override;
  HRESULT GetExtent(Envelope& extent) override;
  // A negative srs_id counts as 0, the value TableStore gives for no SRID: -1 gives 0, 4326 stays.
  int EngineSrid() const override { return std::max(shape_column_.srs_id, 0); }
  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override;
  // Since this is true, the cursor drops no rows itself, and the reader must honour Scan::offset.
  bool SkipsRows() const override { return true; }
  HRESULT Count(std::string_view where, int64_t& count) override;
  HRESULT Evaluate(int64_t object_id, std::string_view expression, FieldValue& value) override;
  HRESULT OpenWriter(const Fields& fields, std::unique_ptr<RowWriter>& writer) override;
  HRESULT UpdateRow(const Fields& fields, const Row& row) override;
  HRESULT DeleteRow(int64_t object_id) override;
  HRESULT AddField(const Field& field) override;
  HRESULT DeleteField(const std::string& name) override;
  HRESULT RenameField(const std::string& name, const std::string& new_name) override;
  HRESULT ApplyTracking(const TableDefinition& definition) override;
  HRESULT GetIndexes(std::vector<Index>& indexes) override;
  HRESULT AddIndex(const Index& index) override;
  HRESULT DeleteIndex(const Index& index) override;
  HRESULT RebuildSpatialIndex() override;
  HRESULT GetMetadata(std::string& xml) override;
  HRESULT SetMetadata(std::string_view xml) override;
  HRESULT Drop() override;
  HRESULT Rename(const std::string& new_name) override;

 private:
  class Writer;

  HRESULT ReadShapeField(Field& field);
  HRESULT ReadKindOfShapes(GeometryDef& geometry);
  // Table "roads" with geometry column "shape" gives "rtree_roads_shape", the GeoPackage form. The
  // name is unquoted.
  std::string SpatialIndexName() const { return "rtree_" + name_ + "_" + shape_; }
  // The database is asked at each call, so an index made or dropped meanwhile is seen.
  bool HasSpatialIndex() { return !shape_.empty() && database_.HasTable(SpatialIndexName()); }
  std::string IndexPrefix() const { return name_ + "."; }
  HRESULT RunIndexFunction(std::string_view function);
  // The steps of RebuildSpatialIndex: GDAL's index without its rows, then its rows in one pass.
  HRESULT CreateEmptySpatialIndex(GDALDataset& dataset, sqlite3* connection);
  HRESULT FillSpatialIndex(sqlite3* connection);
  HRESULT WidenExtent(const Envelope& bounds, bool table_was_empty);
  // Runs "ALTER TABLE ... <change>" on the table and on its history.
  HRESULT Alter(const std::string& change);

  SqliteStore& store_;
  Database& database_;
  std::string name_;
  std::string quoted_;
  std::string quoted_id_;  // The object ID's column.
  std::string shape_;      // The geometry column; empty without one.
  ShapeColumn shape_column_;
};

}  // namespace zandrel
