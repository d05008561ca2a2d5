/*
 * Reads, writes, alters and indexes one GeoPackage table. Rows, fields and ordinary indexes go as
 * SQL through the store's shared connection, while the spatial index, metadata, dropping and
 * renaming go through a dataset that the store opens for that one job. ReadFields has to come
 * first, for it finds the shape column, its spatial reference and the key column whose quoted name
 * the later statements are built with. Readers step through a prepared SELECT; writers bind rows
 * by position, gather their bounds and add them to the recorded extent in Finish. Altering or
 * renaming takes the tracking triggers away, and ApplyTracking has to be called to install them
 * again.
 */
#include "platform/geodatabase/internal/sqlite/sqlite_table.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/internal/sqlite/packed_rtree.h"
#include "platform/geodatabase/internal/sqlite/tracking_triggers.h"

namespace zandrel {
namespace {

// GetMetadata and SetMetadata share this key; with another one, documents already stored would no
// longer be found.
constexpr const char* kMetadataItem = "DOCUMENT";
// A GeoPackage geometry begins with "GP", a version and flags, of which this one marks an empty geometry.
constexpr unsigned char kEmptyGeometryFlag = 0x10;

// ST_IsEmpty of a GeoPackage geometry, or 1 for every row while the flag that it is given is set. Like GDAL's, it
// answers NULL for a value that is no GeoPackage geometry.
void IsEmptyGeometry(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  // The flag is read at every call, so CreateEmptySpatialIndex can turn the real test back on
  // without registering the function again.
  if (*static_cast<const bool*>(sqlite3_user_data(context))) return sqlite3_result_int(context, 1);
  if (sqlite3_value_type(values[0]) != SQLITE_BLOB) return sqlite3_result_null(context);
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(values[0]));
  // The fixed header takes 8 bytes: the two letters, the version, the flags and a four-byte
  // srs_id. The length is tested first, because a blob of no bytes comes as a null pointer.
  if (sqlite3_value_bytes(values[0]) < 8 || bytes[0] != 'G' || bytes[1] != 'P') return sqlite3_result_null(context);
  // Byte 3 holds the flags: 0x11 has the bit 0x10 and gives 1, 0x01 lacks it and gives 0.
  sqlite3_result_int(context, (bytes[3] & kEmptyGeometryFlag) != 0 ? 1 : 0);
}

// SQLite calls this when the function is replaced, when its connection closes, and also when
// registering it fails.
void DeleteFlag(void* flag) { delete static_cast<bool*>(flag); }

// The parentheses keep an OR together when OpenReader appends more terms: without them "a = 1 OR b
// = 2" followed by "AND id IN (5)" would let through every row where a is 1. An empty condition
// becomes "true", so that an AND can still follow it.
std::string Condition(std::string_view where) {
  const std::string translated = TranslateSql(where, SqlDialect::kSqlite);
  return translated.empty() ? "true" : "(" + translated + ")";
}

// Null and empty shapes leave the bounds as they are, so a batch of nothing else ends with bounds
// that were never set, which Finish tests.
void IncludeShape(const FieldValue& value, OGREnvelope& bounds) {
  const auto* shape = std::get_if<Geometry>(&value);
  if (!shape || shape->IsEmpty()) return;
  OGREnvelope extent;
  shape->Native()->getEnvelope(&extent);
  bounds.Merge(extent);
}

// Owns its statement and its copy of the fields, but only refers to the database, which has to
// outlive it.
class Reader final : public RowReader {
 public:
  Reader(Database& database, Statement statement, Fields fields)
      : database_(database), statement_(std::move(statement)), fields_(std::move(fields)) {}

  HRESULT Next(Row& row) override {
    // Anything but S_OK goes straight to the caller, with the row left as it was.
    if (const HRESULT hr = database_.Step(statement_.get()); hr != S_OK) return hr;
    row.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
      // Column i of the result is field i, because OpenReader selects NULL in the place of a field
      // that is not fetched.
      RETURN_IF_FAILED(ReadColumn(statement_.get(), static_cast<int>(i), fields_[i], row[i]));
    }
    return S_OK;
  }

 private:
  Database& database_;
  Statement statement_;
  Fields fields_;
};

}  // namespace

// Runs an INSERT or UPDATE that has one parameter for each field, and keeps the table's extent.
class SqliteTable::Writer final : public RowWriter {
 public:
  Writer(SqliteTable& table, Fields fields) : table_(table), fields_(std::move(fields)) {}

  HRESULT Open(const std::string& sql) {
    FieldValue any_row;
    // This has to be asked before the first row is written, since afterwards the table is no
    // longer empty. WidenExtent needs the answer.
    RETURN_IF_FAILED(table_.database_.QueryValue("SELECT 1 FROM " + table_.quoted_, {}, any_row));
    was_empty_ = IsNull(any_row);
    return table_.database_.Prepare(sql, {}, statement_);
  }

  // Binds field i to parameter i + 1, as SQLite counts parameters from 1. Both the INSERT of
  // OpenWriter and the UPDATE of UpdateRow number theirs to match.
  HRESULT Run(const Row& row) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      BindColumn(statement_.get(), static_cast<int>(i) + 1, fields_[i], row[i], table_.shape_column_, buffer_);
    }
    RETURN_IF_FAILED(table_.database_.Step(statement_.get()));
    // The shape counts only once the statement has succeeded, so a row that SQLite refuses does
    // not widen the extent.
    if (shape_ >= 0) IncludeShape(row[shape_], bounds_);
    return S_OK;
  }

  // Gives the caller the new row's id in its object id field, which the writer's fields must
  // therefore include. UpdateRow calls Run instead, because an UPDATE inserts no id.
  HRESULT Write(Row& row) override {
    RETURN_IF_FAILED(Run(row));
    row[object_id_] = table_.database_.LastInsertedId();
    return S_OK;
  }

  // Records the extent once for all the rows written; a writer that is dropped without this call
  // leaves the recorded extent as it was.
  HRESULT Finish() override {
    if (!bounds_.IsInit()) return S_OK;
    return table_.WidenExtent({bounds_.MinX, bounds_.MinY, bounds_.MaxX, bounds_.MaxY}, was_empty_);
  }

 private:
  SqliteTable& table_;
  Fields fields_;
  // These two searches read fields_, and members are initialized in the order of declaration, so
  // fields_ has to stay above them.
  int object_id_ = FindField(fields_, FieldType::kOID);
  int shape_ = FindField(fields_, FieldType::kGeometry);
  Statement statement_;
  std::string buffer_;
  OGREnvelope bounds_;
  bool was_empty_ = false;
};

// Dereferences the store's connection, so the store must already have its database.
SqliteTable::SqliteTable(SqliteStore& store, std::string name)
    : store_(store), database_(*store.Sql()), name_(std::move(name)), quoted_(QuoteIdentifier(name_)) {}

// Answers S_FALSE for a table without a shape column. ReadFields lets that pass as a success, and
// shape_ then stays empty and matches no column.
HRESULT SqliteTable::ReadShapeField(Field& field) {
  if (!database_.HasTable("gpkg_geometry_columns")) return S_FALSE;
  // The LEFT JOIN keeps the shape column even when its srs_id is not listed. The comparison of
  // table_name has to stay at the end of the text, because the second attempt appends its COLLATE
  // to it.
  constexpr std::string_view kShapeColumn =
      "SELECT column_name, geometry_type_name, z, m, srs_id, organization, organization_coordsys_id, definition"
      " FROM gpkg_geometry_columns LEFT JOIN gpkg_spatial_ref_sys USING (srs_id) WHERE table_name = ?";
  // The name as gpkg_contents lists it is found through the key; a writer that gave it in another case, by a scan.
  std::vector<Row> rows;
  RETURN_IF_FAILED(database_.Query(kShapeColumn, {name_}, rows));
  if (rows.empty()) RETURN_IF_FAILED(database_.Query(fmt::format("{} COLLATE NOCASE", kShapeColumn), {name_}, rows));
  if (rows.empty()) return S_FALSE;
  const Row& row = rows.front();
  shape_ = TextOf(row[0]);
  // The second value tells whether the declared type is a multipart one: true for "MULTIPOLYGON",
  // false for "POLYGON". Writer passes both to BindColumn with each value.
  shape_column_ = {static_cast<int>(IntegerOf(row[4])), StartsWithNoCase(TextOf(row[1]), "MULTI")};

  const OGRwkbGeometryType type = OGRFromOGCGeomType(TextOf(row[1]).c_str());
  // A GeoPackage gives z and m as 0 for prohibited, 1 for mandatory and 2 for optional, so a
  // column with optional Z counts as having Z.
  field = {.name = shape_,
           .type = FieldType::kGeometry,
           .required = true,
           .geometry = FromOgr(OGR_GT_SetModifier(type, IntegerOf(row[2]) != 0, IntegerOf(row[3]) != 0), nullptr)};
  if (wkbFlatten(type) == wkbUnknown) RETURN_IF_FAILED(ReadKindOfShapes(field.geometry));
  // The srs_id values 0 and -1 stand for undefined geographic and Cartesian systems, so the field
  // keeps no spatial reference.
  if (shape_column_.srs_id <= 0) return S_OK;
  SpatialReference& reference = field.geometry.spatial_reference;
  // The organization's own number is looked up first; the stored WKT serves when there is no
  // organization or the number is not known.
  if (!EqualsNoCase(TextOf(row[5]), "NONE") &&
      SUCCEEDED(SpatialReference::FromWkid(static_cast<int>(IntegerOf(row[6])), reference))) {
    return S_OK;
  }
  // A definition that cannot be read does not keep the table from being opened.
  IgnoreFailure(SpatialReference::FromWkt(TextOf(row[7]), reference));
  return S_OK;
}

// A column of the generic type "GEOMETRY", as a writer declares it that meets polygons and multipolygons alike, takes
// the one kind of shape that its rows hold; it stays kNull where they hold several, or none.
HRESULT SqliteTable::ReadKindOfShapes(GeometryDef& geometry) {
  std::set<GeometryType> kinds;
  GeometryDef found = geometry;
  // Visits each row that has a shape, but takes only the first bytes of the blob, which are enough
  // to tell its kind.
  RETURN_IF_FAILED(database_.ForEachRow(fmt::format("SELECT substr({0}, 1, {1}) FROM {2} WHERE {0} IS NOT NULL",
                                                    QuoteIdentifier(shape_), kStoredShapeStart, quoted_),
                                        {}, [&](const Row& row) {
                                          if (const std::optional<GeometryDef> kind = StoredShapeKind(TextOf(row[0]))) {
                                            kinds.insert(kind->type);
                                            // One shape with Z or M gives it to the whole column,
                                            // on top of what the column declares.
                                            found.has_z = found.has_z || kind->has_z;
                                            found.has_m = found.has_m || kind->has_m;
                                          }
                                          return S_OK;
                                        }));
  // With several kinds or none, the geometry stays as declared, and the Z and M found in the rows
  // are dropped too.
  if (kinds.size() == 1) {
    geometry = found;
    geometry.type = *kinds.begin();
  }
  return S_OK;
}

HRESULT SqliteTable::ReadFields(Fields& fields) {
  Field shape;
  RETURN_IF_FAILED(ReadShapeField(shape));
  std::vector<Row> columns;
  RETURN_IF_FAILED(database_.Query(R"(SELECT name, type, "notnull", pk FROM pragma_table_info(?))", {name_}, columns));

  fields.clear();
  for (const Row& column : columns) {
    Field field = FieldOfSqliteColumn(TextOf(column[0]), TextOf(column[1]));
    field.nullable = IntegerOf(column[2]) == 0;
    // pk is the column's place in the primary key, counted from 1, and 0 for a column outside it.
    // Writer relies on this key being SQLite's row id when it takes the last inserted id for it.
    if (IntegerOf(column[3]) == 1 && field.type == FieldType::kBigInteger) {
      field = {.name = field.name, .type = FieldType::kOID, .nullable = false, .editable = false, .required = true};
      quoted_id_ = QuoteIdentifier(field.name);
    }
    fields.push_back(EqualsNoCase(field.name, shape_) ? shape : field);
  }
  if (columns.empty()) return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found.", name_);
  return quoted_id_.empty() ? Fail(E_FAIL, "The table '{}' has no integer primary key.", name_) : S_OK;
}

HRESULT SqliteTable::GetExtent(Envelope& extent) {
  const auto query = [&](const std::string& sql, const std::vector<FieldValue>& values) {
    std::vector<Row> rows;
    RETURN_IF_FAILED(database_.Query(sql, values, rows));
    const auto is_number = [](const FieldValue& value) { return std::holds_alternative<double>(value); };
    // min and max over no rows still give one row, of NULLs, so the values have to be tested and
    // not just the number of rows.
    if (rows.empty() || !std::ranges::all_of(rows[0], is_number)) return S_FALSE;
    const Row& row = rows[0];
    extent = {std::get<double>(row[0]), std::get<double>(row[1]), std::get<double>(row[2]), std::get<double>(row[3])};
    return S_OK;
  };
  extent = {};
  const HRESULT recorded = query("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = ?", {name_});
  // Both a recorded extent and a failure end here; only S_FALSE, an extent not recorded, leads to
  // the slow computation over all shapes. If that finds no numbers either, the extent stays empty
  // and the result is S_OK.
  if (recorded != S_FALSE) return recorded;
  RETURN_IF_FAILED(
      query(fmt::format("SELECT min(ST_MinX({0})), min(ST_MinY({0})), max(ST_MaxX({0})), max(ST_MaxY({0})) FROM {1}",
                        QuoteIdentifier(shape_), quoted_),
            {}));
  return S_OK;
}

// An extent that was never recorded for the older rows stays unrecorded.
HRESULT SqliteTable::WidenExtent(const Envelope& bounds, bool table_was_empty) {
  // With a recorded min_x of 10, new rows from 4 make it 4 and new rows from 12 leave it at 10.
  // Where min_x is NULL, the new bounds are taken only if the table was empty; otherwise they
  // would pass for the extent of the older rows too, and GetExtent would stop computing it.
  return database_.Execute(
      "UPDATE gpkg_contents SET min_x = min(coalesce(min_x, ?1), ?1), min_y = min(coalesce(min_y, ?2), ?2),"
      " max_x = max(coalesce(max_x, ?3), ?3), max_y = max(coalesce(max_y, ?4), ?4)"
      " WHERE table_name = ?5 AND (min_x IS NOT NULL OR ?6)",
      {bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax, name_, int64_t{table_was_empty}});
}

HRESULT SqliteTable::OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) {
  std::vector<std::string> columns;
  columns.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    columns.push_back(scan.fetch[i] ? QuoteIdentifier(fields[i].name) : "NULL");
  std::string sql = fmt::format("SELECT {} FROM {} WHERE {}", Join(columns, ", "), quoted_, Condition(scan.where));

  std::vector<FieldValue> values;
  // The index compares bounding boxes, so a box from 8 to 12 meets an area from 0 to 10, as 12 >=
  // 0 and 8 <= 10. Without an index the area is not applied at all, so rows outside it can come
  // back.
  if (!scan.area.IsEmpty() && HasSpatialIndex()) {
    sql += fmt::format(" AND {} IN (SELECT id FROM {} WHERE maxx >= ? AND maxy >= ? AND minx <= ? AND miny <= ?)",
                       quoted_id_, QuoteIdentifier(SpatialIndexName()));
    // The order follows the question marks: the area's minimum is compared with the box's maximum,
    // and the other way round.
    values = {scan.area.xmin, scan.area.ymin, scan.area.xmax, scan.area.ymax};
  }
  // An empty list gives "IN ()", which SQLite accepts and no row matches; only an absent list
  // means no restriction.
  if (scan.object_ids) sql += fmt::format(" AND {} IN ({})", quoted_id_, fmt::join(*scan.object_ids, ","));
  sql += " ORDER BY ";
  for (const SortKey& key : scan.order_by) sql += QuoteIdentifier(key.field) + (key.ascending ? ", " : " DESC, ");
  // The key comes last to settle ties, so that rows with equal sort values keep one order and an
  // offset continues where the previous page ended.
  sql += quoted_id_;
  // SQLite steps over the rows of an offset without reading their columns.
  if (scan.offset > 0) sql += fmt::format(" LIMIT -1 OFFSET {}", scan.offset);

  Statement statement;
  RETURN_IF_FAILED(database_.Prepare(sql, values, statement));
  reader = std::make_unique<Reader>(database_, std::move(statement), fields);
  return S_OK;
}

HRESULT SqliteTable::Count(std::string_view where, int64_t& count) {
  FieldValue value;
  RETURN_IF_FAILED(
      database_.QueryValue(fmt::format("SELECT count(*) FROM {} WHERE {}", quoted_, Condition(where)), {}, value));
  count = IntegerOf(value);
  return S_OK;
}

// Condition is used here for its translation into SQLite's dialect; the parentheses do not change
// the value.
HRESULT SqliteTable::Evaluate(int64_t object_id, std::string_view expression, FieldValue& value) {
  return database_.QueryValue(fmt::format("SELECT {} FROM {} WHERE {} = ?", Condition(expression), quoted_, quoted_id_),
                              {object_id}, value);
}

HRESULT SqliteTable::OpenWriter(const Fields& fields, std::unique_ptr<RowWriter>& writer) {
  std::vector<std::string> columns;
  for (const Field& field : fields) columns.push_back(QuoteIdentifier(field.name));
  // The writer refers to this table, which has to outlive it. It is handed over only once its
  // statement is prepared.
  auto opened = std::make_unique<Writer>(*this, fields);
  RETURN_IF_FAILED(opened->Open(fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted_, Join(columns, ", "),
                                            Join(std::vector<std::string>(fields.size(), "?"), ", "))));
  writer = std::move(opened);
  return S_OK;
}

// The parameter numbers follow the fields, not the assignments: for the fields id, name and shape
// this gives "SET name = ?2, shape = ?3 WHERE id = ?1". Run can then bind the row as it is, the id
// included.
HRESULT SqliteTable::UpdateRow(const Fields& fields, const Row& row) {
  const int object_id = FindField(fields, FieldType::kOID);
  std::vector<std::string> assignments;
  for (int i = 0; i < std::ssize(fields); ++i) {
    if (i != object_id) assignments.push_back(fmt::format("{} = ?{}", QuoteIdentifier(fields[i].name), i + 1));
  }
  if (assignments.empty()) return S_OK;
  Writer writer(*this, fields);
  RETURN_IF_FAILED(writer.Open(
      fmt::format("UPDATE {} SET {} WHERE {} = ?{}", quoted_, Join(assignments, ", "), quoted_id_, object_id + 1)));
  RETURN_IF_FAILED(writer.Run(row));
  return writer.Finish();
}

// The recorded extent is not narrowed here, so after deletions it may be larger than the rows
// need.
HRESULT SqliteTable::DeleteRow(int64_t object_id) {
  return database_.Execute(fmt::format("DELETE FROM {} WHERE {} = ?", quoted_, quoted_id_), {object_id});
}

// SQLite refuses to drop a column that a trigger still names, so the triggers go first. The
// history table, where there is one, gets the same change to keep its columns in step.
HRESULT SqliteTable::Alter(const std::string& change) {
  RETURN_IF_FAILED(DropTrackingTriggers(database_, name_));
  RETURN_IF_FAILED(database_.Execute(fmt::format("ALTER TABLE {} {}", quoted_, change)));
  const std::string history = HistoryTableName(name_);
  if (!database_.HasTable(history)) return S_OK;
  return database_.Execute(fmt::format("ALTER TABLE {} {}", QuoteIdentifier(history), change));
}

HRESULT SqliteTable::AddField(const Field& field) {
  return Alter(fmt::format("ADD COLUMN {} {}", QuoteIdentifier(field.name), SqliteColumnType(field)));
}

// SQLite refuses to drop a column that an index uses, so such an index has to be deleted
// beforehand.
HRESULT SqliteTable::DeleteField(const std::string& name) { return Alter("DROP COLUMN " + QuoteIdentifier(name)); }

HRESULT SqliteTable::RenameField(const std::string& name, const std::string& new_name) {
  return Alter(fmt::format("RENAME COLUMN {} TO {}", QuoteIdentifier(name), QuoteIdentifier(new_name)));
}

HRESULT SqliteTable::ApplyTracking(const TableDefinition& definition) {
  return store_.HasCatalog() ? InstallTracking(database_, name_, definition) : S_OK;
}

// SQLite has one name space for the indexes of all tables, so ours carry the table's name in front.
HRESULT SqliteTable::GetIndexes(std::vector<Index>& indexes) {
  std::vector<Row> rows;
  // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those behind primary keys and
  // UNIQUE constraints; "key" leaves out the row id that SQLite appends to each index. The order
  // keeps the columns of one index together.
  RETURN_IF_FAILED(database_.Query(
      R"(SELECT list.name, list."unique", part.name, part."desc" FROM pragma_index_list(?) AS list,)"
      R"( pragma_index_xinfo(list.name) AS part WHERE list.origin = 'c' AND part."key" ORDER BY list.seq DESC, seqno)",
      {name_}, rows));
  indexes.clear();
  if (HasSpatialIndex()) indexes.push_back({shape_ + "_INDEX", {shape_}});
  for (const Row& row : rows) {
    std::string name = TextOf(row[0]);
    if (name.starts_with(IndexPrefix())) name.erase(0, IndexPrefix().size());
    // There is one row for each column, so the rows (A, x), (A, y), (B, z) become A with x and y,
    // and B with z. The direction is taken from an index's first column.
    if (indexes.empty() || indexes.back().name != name) {
      indexes.push_back({name, {}, IntegerOf(row[3]) == 0, IntegerOf(row[1]) != 0});
    }
    indexes.back().fields.push_back(TextOf(row[2]));
  }
  return S_OK;
}

HRESULT SqliteTable::AddIndex(const Index& index) {
  // An index on the shape column alone is the spatial one, whatever name it is given.
  if (index.fields == std::vector{shape_}) return RebuildSpatialIndex();
  std::vector<std::string> columns;
  columns.reserve(index.fields.size());
  for (const std::string& field : index.fields) {
    columns.push_back(QuoteIdentifier(field) + (index.ascending ? "" : " DESC"));
  }
  return database_.Execute(fmt::format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "",
                                       QuoteIdentifier(IndexPrefix() + index.name), quoted_, Join(columns, ", ")));
}

HRESULT SqliteTable::DeleteIndex(const Index& index) {
  if (index.fields == std::vector{shape_}) return RunIndexFunction("DisableSpatialIndex");
  // GetIndexes shows names without the prefix, so one that was made without it looks the same. The
  // prefixed name is tried first, then the name as given.
  if (SUCCEEDED(database_.Execute("DROP INDEX " + QuoteIdentifier(IndexPrefix() + index.name)))) return S_OK;
  return database_.Execute("DROP INDEX " + QuoteIdentifier(index.name));
}

HRESULT SqliteTable::RunIndexFunction(std::string_view function) {
  // Locals are destroyed in reverse order, so declaring the lock first makes the dataset close
  // before the lock is released, as OpenForChange asks.
  File lock;
  GdalDataset dataset;
  RETURN_IF_FAILED(store_.OpenForChange(lock, dataset));
  return ExecuteOgrSql(*dataset, fmt::format("SELECT {}({}, {})", function, QuoteText(name_), QuoteText(shape_)));
}

HRESULT SqliteTable::RebuildSpatialIndex() {
  // This takes and releases a lock of its own, so it has to finish before the lock below is taken.
  if (HasSpatialIndex()) RETURN_IF_FAILED(RunIndexFunction("DisableSpatialIndex"));
  File lock;
  GdalDataset dataset;
  RETURN_IF_FAILED(store_.OpenForChange(lock, dataset));
  // The very connection that GDAL uses is needed, as the replaced ST_IsEmpty works on that one
  // alone.
  auto* connection = static_cast<sqlite3*>(dataset->GetInternalHandle("SQLITE_HANDLE"));
  if (!connection) return Fail(E_FAIL, "The spatial index of '{}' cannot be built: GDAL gives no connection.", name_);
  RETURN_IF_FAILED(CreateEmptySpatialIndex(*dataset, connection));
  const HRESULT filled = FillSpatialIndex(connection);
  if (SUCCEEDED(filled)) return S_OK;
  // An index that lacks rows would hide them from every search by area: the table is left with none.
  const PreservedErrorInfo preserved;
  // A failure to remove the index is ignored, so that the caller learns why the filling failed.
  IgnoreFailure(
      ExecuteOgrSql(*dataset, fmt::format("SELECT DisableSpatialIndex({}, {})", QuoteText(name_), QuoteText(shape_))));
  return filled;
}

HRESULT SqliteTable::CreateEmptySpatialIndex(GDALDataset& dataset, sqlite3* connection) {
  // GDAL makes the index, registers it and writes the triggers that keep it, and would fill it a row at a time from
  // the rows that are not empty. Its test of emptiness answers "empty" while it does, for this connection only, which
  // is closed after the build; the flag belongs to the connection.
  auto* hides_rows = new bool(true);
  // The same name and number of arguments replace GDAL's function on this connection. SQLite frees
  // the flag even if this call fails, so the failure path must not delete it.
  if (sqlite3_create_function_v2(connection, "ST_IsEmpty", 1, SQLITE_UTF8, hides_rows, IsEmptyGeometry, nullptr,
                                 nullptr, DeleteFlag) != SQLITE_OK) {
    return Fail(E_FAIL, "The spatial index of '{}' cannot be built: {}.", name_, sqlite3_errmsg(connection));
  }
  // The result is kept rather than returned at once, so that the flag is cleared after a failure
  // too.
  const HRESULT hr =
      ExecuteOgrSql(dataset, fmt::format("SELECT CreateSpatialIndex({}, {})", QuoteText(name_), QuoteText(shape_)));
  *hides_rows = false;
  return hr;
}

HRESULT SqliteTable::FillSpatialIndex(sqlite3* connection) {
  Database database(connection);
  const std::string index = SpatialIndexName();
  FieldValue filled;
  // The R-tree's "_rowid" table has one row for each entry, so its count tells whether the index
  // is still empty.
  RETURN_IF_FAILED(
      database.QueryValue(fmt::format("SELECT count(*) FROM {}", QuoteIdentifier(index + "_rowid")), {}, filled));
  if (IntegerOf(filled) > 0) return S_OK;  // GDAL filled it after all.
  const std::string shape = QuoteIdentifier(shape_);
  // ST_IsEmpty gives NULL for a value that is no GeoPackage geometry, and NOT NULL is NULL again,
  // so such rows stay out. The count and the boxes share this text so that they agree on the rows.
  const std::string placed = fmt::format("FROM {} WHERE {} NOT NULL AND NOT ST_IsEmpty({})", quoted_, shape, shape);
  FieldValue count;
  RETURN_IF_FAILED(database.QueryValue("SELECT count(*) " + placed, {}, count));
  // minx + maxx is twice the middle of the box, which sorts as the middle does: a box from 0 to 10
  // gives 10 and goes before one from 4 to 8, which gives 12.
  const std::string boxes = fmt::format(
      "SELECT id, minx, maxx, miny, maxy FROM (SELECT {0} AS id, ST_MinX({1}) AS minx, ST_MaxX({1}) AS maxx,"
      " ST_MinY({1}) AS miny, ST_MaxY({1}) AS maxy {2}) ORDER BY minx + maxx",
      quoted_id_, shape, placed);
  return FillRTreeInBulk(connection, index, boxes, IntegerOf(count));
}

HRESULT SqliteTable::GetMetadata(std::string& xml) {
  GdalDataset dataset;
  RETURN_IF_FAILED(store_.OpenAfresh(Access::kRead, dataset));
  OGRLayer* layer = dataset->GetLayerByName(name_.c_str());
  const char* document = layer ? layer->GetMetadataItem(kMetadataItem) : nullptr;
  // The text belongs to the dataset and is copied before that closes. A missing layer or document
  // gives an empty string, not an error.
  xml = document ? document : "";
  return S_OK;
}

HRESULT SqliteTable::SetMetadata(std::string_view xml) {
  File lock;
  GdalDataset dataset;
  RETURN_IF_FAILED(store_.OpenForChange(lock, dataset));
  if (OGRLayer* layer = dataset->GetLayerByName(name_.c_str())) {
    CPLErrorReset();
    // A null value removes the item, so empty metadata leaves no document behind.
    layer->SetMetadataItem(kMetadataItem, xml.empty() ? nullptr : std::string(xml).c_str());
    // GDAL may write the metadata only on closing, so the dataset is closed before the error state
    // is read.
    dataset.reset();
    if (CPLGetLastErrorType() < CE_Failure) return S_OK;
  }
  return FailFromGdal(fmt::format("Cannot store the metadata of '{}'", name_));
}

HRESULT SqliteTable::Drop() {
  File lock;
  GdalDataset dataset;
  RETURN_IF_FAILED(store_.OpenForChange(lock, dataset));
  RETURN_IF_FAILED(DeleteLayer(*dataset, name_));
  // GDAL's connection is closed before the store's own connection goes on with the tracking.
  dataset.reset();
  return ApplyTracking({});
}

HRESULT SqliteTable::Rename(const std::string& new_name) {
  // GDAL renames the table and what the GeoPackage keeps of it: its contents entry, columns and spatial index.
  RETURN_IF_FAILED(DropTrackingTriggers(database_, name_));
  {
    // The block closes GDAL's dataset and then the lock before the statements below change the
    // same file through the store's connection.
    File lock;
    GdalDataset dataset;
    RETURN_IF_FAILED(store_.OpenForChange(lock, dataset));
    OGRLayer* layer = dataset->GetLayerByName(name_.c_str());
    if (!layer) return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found.", name_);
    if (!layer->TestCapability(OLCRename)) return Fail(E_NOTIMPL, "The table '{}' cannot be renamed.", name_);
    CPLErrorReset();
    if (layer->Rename(new_name.c_str()) != OGRERR_NONE) {
      return FailFromGdal(fmt::format("Cannot rename the table '{}' to '{}'", name_, new_name));
    }
  }
  // What this store names after the table: its history, its changes and its indexes.
  const std::string history = HistoryTableName(name_);
  if (database_.HasTable(history)) {
    RETURN_IF_FAILED(database_.Execute(fmt::format("ALTER TABLE {} RENAME TO {}", QuoteIdentifier(history),
                                                   QuoteIdentifier(HistoryTableName(new_name)))));
  }
  if (store_.HasCatalog()) {
    RETURN_IF_FAILED(database_.Execute("UPDATE GDB_Changes SET dataset = ? WHERE dataset = ?", {new_name, name_}));
  }
  std::vector<Row> indexes;
  // GDAL has already renamed the table, so its indexes are found under the new name. Those that
  // SQLite makes for constraints have no SQL and are left out.
  RETURN_IF_FAILED(database_.Query(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE AND sql IS NOT NULL",
      {new_name}, indexes));
  // IndexPrefix goes by name_, so the old prefix has to be taken before name_ changes.
  const std::string old_prefix = IndexPrefix();
  name_ = new_name;
  quoted_ = QuoteIdentifier(new_name);
  for (const Row& index : indexes) {
    const std::string old_index = TextOf(index[0]);
    // Indexes without the prefix were not named after the table and keep their names.
    if (!old_index.starts_with(old_prefix)) continue;
    const std::string quoted_old = QuoteIdentifier(old_index);
    std::string sql = TextOf(index[1]);
    // SQLite cannot rename an index, so it is made again from its stored SQL. The index's name
    // comes before the table and columns in that text, so the first match is the right one; if
    // there is none, the index has not yet been dropped.
    const size_t at = sql.find(quoted_old);
    if (at == std::string::npos) return Fail(E_FAIL, "The index '{}' cannot be given the table's new name.", old_index);
    sql.replace(at, quoted_old.size(), QuoteIdentifier(IndexPrefix() + old_index.substr(old_prefix.size())));
    RETURN_IF_FAILED(database_.Execute("DROP INDEX " + quoted_old));
    RETURN_IF_FAILED(database_.Execute(sql));
  }
  return S_OK;
}

}  // namespace zandrel
