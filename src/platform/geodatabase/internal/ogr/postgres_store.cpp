/*
 * Serves a PostgreSQL database through one GDAL dataset. `OpenPostgresStore` connects, notes which
 * server process answers, and hands the dataset to a store, which shares it with the tables it
 * opens. Tables refuse changes, while `Execute` passes a statement to the server as it is. A table
 * works on a layer of the dataset or on the result set of a query, and its filters are state of
 * that layer, so a search has to set them before it reads. Calls that may wait for the server are
 * made under a `PostgresCall`, whose `Explain` replaces a failure when the server hung or the
 * caller went away.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/com/error_records.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/ogr/ogr_rows.h"
#include "platform/geodatabase/internal/ogr/ogr_support.h"
#include "platform/geodatabase/internal/ogr/postgres_connection.h"
#include "platform/geodatabase/internal/ogr/postgres_reader.h"
#include "platform/geodatabase/internal/ogr/postgres_watch.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/warehouse_store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/warehouse.h"

namespace zandrel {
namespace {

// The column that GDAL takes for the object ID of a query's rows.
constexpr std::string_view kQueryFidColumn = "ogc_fid";

// A reader whose failure is given to `explain`, which may find a better reason for it.
class ExplainedReader final : public RowReader {
 public:
  ExplainedReader(std::unique_ptr<RowReader> reader, std::function<HRESULT(HRESULT)> explain)
      : reader_(std::move(reader)), explain_(std::move(explain)) {}
  HRESULT Next(Row& row) override {
    const HRESULT hr = reader_->Next(row);
    // The end of the rows is S_FALSE, which is no failure, so it passes through without being
    // explained.
    return FAILED(hr) ? explain_(hr) : hr;
  }

 private:
  std::unique_ptr<RowReader> reader_;
  std::function<HRESULT(HRESULT)> explain_;
};

// One table, view or materialized view, or the rows of a query. Read only: the server describes and publishes what a
// database holds, and leaves it as it was.
class PostgresTable final : public TableStore {
 public:
  // The rows of a query are a result set of `dataset`, which the table gives back when it goes.
  PostgresTable(std::shared_ptr<const PostgresPeer> peer, std::shared_ptr<GDALDataset> dataset, OGRLayer& layer,
                const std::string& oid_column = {}, bool is_result_set = false)
      : watch_(std::move(peer)), dataset_(std::move(dataset)), layer_(layer), is_result_set_(is_result_set) {
    // Even asking a layer for its columns can send a query to the server, so the constructor is
    // under the watch as well.
    const PostgresCall call(watch_);
    // GDAL takes the primary key, or the first integer column of a unique index, as the object ID. Views have
    // neither, and are told which column holds it.
    if (!*layer_.GetFIDColumn() && !oid_column.empty()) {
      // A name that the layer does not have gives -1, the same as no column at all: the table then
      // has no object ID field, and its readers keep the feature's own ID.
      oid_column_ = layer_.GetLayerDefn()->GetFieldIndex(oid_column.c_str());
    }
  }
  PostgresTable(std::shared_ptr<const PostgresPeer> peer, std::shared_ptr<GDALDataset> dataset, OGRLayer& result,
                const QueryTableDefinition& query)
      : PostgresTable(std::move(peer), std::move(dataset), result, {}, true) {
    // The definition marks the table as one made by `OpenQuery`. `ReadFields` needs it to give the
    // object ID its real name back and to fill in the geometry. A table registered by
    // `AddQueryTable` is a result set too, but has no definition here.
    query_ = query;
  }
  ~PostgresTable() override {
    const PostgresCall call(watch_);
    // The body runs before the members go, so the dataset is still there to take its result set
    // back. A stored table's layer belongs to the dataset and must not be released.
    if (is_result_set_) dataset_->ReleaseResultSet(&layer_);
  }
  PostgresTable(const PostgresTable&) = delete;
  PostgresTable& operator=(const PostgresTable&) = delete;

  HRESULT ReadFields(Fields& fields) override {
    const PostgresCall call(watch_);
    OGRFeatureDefn& definition = *layer_.GetLayerDefn();
    // A query's object ID comes twice: as GDAL's object ID, and as the column that it copies, which is left out.
    const std::string object_id = query_ ? query_->object_id_field : std::string();
    // The plain columns are gathered first but added last: the object ID and the shape lead the
    // list, whatever their place in the table. With the object ID field "id", the statement of
    // `OpenQuery` gives `ogc_fid` and "id". The second is dropped here, and the first is listed
    // below under the name "id".
    Fields columns;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      if (i == oid_column_) continue;
      Field column = FromOgr(WorkspaceKind::kPostgreSQL, *definition.GetFieldDefn(i));
      if (object_id.empty() || !EqualsNoCase(column.name, object_id)) columns.push_back(std::move(column));
    }
    fields.clear();
    // GDAL takes the primary key, or the first integer column of a unique index, as the object ID.
    const char* fid = oid_column_ >= 0 ? definition.GetFieldDefn(oid_column_)->GetNameRef() : layer_.GetFIDColumn();
    // An empty name means that neither GDAL nor the caller knows an object ID column. The table is
    // then described without one, which is not an error.
    if (*fid) {
      fields.push_back({.name = object_id.empty() ? std::string(fid) : object_id,
                        .type = FieldType::kOID,
                        .nullable = false,
                        .editable = false,
                        .required = true});
    }
    for (int i = 0; i < definition.GetGeomFieldCount(); ++i) {
      const OGRGeomFieldDefn& shape = *definition.GetGeomFieldDefn(i);
      GeometryDef geometry = FromOgr(shape.GetType(), shape.GetSpatialRef());
      // A query's result does not say what kind of shapes it holds: the query layer does.
      if (query_ && query_->geometry.type != GeometryType::kNull) {
        geometry.type = query_->geometry.type;
        if (!query_->geometry.spatial_reference.IsUnknown()) {
          geometry.spatial_reference = query_->geometry.spatial_reference;
        }
      }
      fields.push_back(
          {.name = shape.GetNameRef(), .type = FieldType::kGeometry, .required = true, .geometry = geometry});
      break;  // A feature class has one shape.
    }
    fields.insert(fields.end(), columns.begin(), columns.end());
    return S_OK;
  }

  HRESULT GetExtent(Envelope& extent) override {
    const PostgresCall call(watch_);
    OGREnvelope bounds;
    // TRUE lets GDAL read the rows when it has no quicker way to the extent. A table without a
    // geometry, and a layer whose extent cannot be had, both give an empty envelope and S_OK, so a
    // caller cannot tell the two apart.
    const bool known = layer_.GetGeomType() != wkbNone && layer_.GetExtent(&bounds, TRUE) == OGRERR_NONE;
    extent = known ? Envelope{bounds.MinX, bounds.MinY, bounds.MaxX, bounds.MaxY} : Envelope{};
    return S_OK;
  }

  WhereEngine Engine() const override { return WhereEngine::kPostgres; }

  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override {
    if (!scan.order_by.empty()) return Fail(E_NOTIMPL, "The rows of '{}' cannot be sorted.", layer_.GetName());
    // The where clause must be on the layer before the reader is made, as the reader adds only the
    // area and starts the reading over. The layer has one filter and one read position, so opening
    // another reader or calling `Count` disturbs a reading that is under way.
    RETURN_IF_FAILED(Filter(scan.where));
    // The reader holds a reference to the layer, and the function holds this table, so the table
    // must outlive the reader. The clause is copied, since the scan may be gone when a row fails.
    reader = std::make_unique<ExplainedReader>(
        std::make_unique<PostgresReader>(watch_.Peer(), layer_, fields, scan, oid_column_),
        [this, where = scan.where](HRESULT failure) { return ExplainRefusal(where, failure); });
    return S_OK;
  }

  HRESULT Count(std::string_view where, int64_t& count) override {
    const PostgresCall call(watch_);
    RETURN_IF_FAILED(Filter(where));
    // The last reader may have left its area on the layer, which would make the count too small.
    layer_.SetSpatialFilter(nullptr);
    CPLErrorReset();
    count = layer_.GetFeatureCount();
    // GDAL counts 0 rows where the server refused to count them.
    if (count >= 0 && CPLGetLastErrorType() < CE_Failure) return S_OK;
    // `Explain` comes first, because it turns the failure of an abandoned call into E_ABORT, which
    // `ExplainRefusal` then leaves alone instead of asking the server again for a caller that has
    // gone.
    const HRESULT failure = call.Explain(FailFromGdal(fmt::format("Cannot count the rows of '{}'", layer_.GetName())));
    return ExplainRefusal(where, failure);
  }

  HRESULT Evaluate(int64_t, std::string_view, FieldValue&) override { return Refuse(); }
  HRESULT OpenWriter(const Fields&, std::unique_ptr<RowWriter>&) override { return Refuse(); }
  HRESULT UpdateRow(const Fields&, const Row&) override { return Refuse(); }
  HRESULT DeleteRow(int64_t) override { return Refuse(); }
  HRESULT AddField(const Field&) override { return Refuse(); }
  HRESULT DeleteField(const std::string&) override { return Refuse(); }
  HRESULT RenameField(const std::string&, const std::string&) override { return Refuse(); }
  // Indexes and metadata are reported as empty with S_OK rather than refused, so that reading a
  // table's description does not fail over them.
  HRESULT GetIndexes(std::vector<Index>& indexes) override {
    indexes.clear();
    return S_OK;
  }
  HRESULT AddIndex(const Index&) override { return Refuse(); }
  HRESULT DeleteIndex(const Index&) override { return Refuse(); }
  HRESULT RebuildSpatialIndex() override { return Refuse(); }
  HRESULT GetMetadata(std::string& xml) override {
    xml.clear();
    return S_OK;
  }
  HRESULT SetMetadata(std::string_view) override { return Refuse(); }
  HRESULT Drop() override { return Refuse(); }

 private:
  HRESULT Refuse() const { return RefuseChangeOfReadOnly(layer_.GetName()); }

  // A read that failed over a where clause has lost the server's reason, GDAL's cursor having failed after it: the
  // server is asked for the clause's plan, and when it refuses that, the clause is what it refuses, such as a text
  // compared with a number, and its words are the reason.
  HRESULT ExplainRefusal(std::string_view where, HRESULT failure) const {
    // Without a clause there is nothing to blame, and a result set has no stored name that a plan
    // could select from.
    if (where.empty() || is_result_set_ || failure == E_ABORT) return failure;
    const std::vector<std::string> parts = Split(layer_.GetName(), '.');
    std::vector<std::string> quoted;
    for (const std::string& part : parts) quoted.push_back(QuoteIdentifier(part));
    // EXPLAIN plans the statement without running it, so even a huge table costs little. A layer
    // "gis.roads" is quoted in two parts, schema and table. Quoted as one, it would be a table
    // whose name has a dot in it.
    const std::string plan_sql =
        fmt::format("EXPLAIN SELECT 1 FROM {} WHERE {}", Join(quoted, "."), TranslateSql(where, SqlDialect::kOgr));
    const std::string kept = GetErrorDescription();
    CPLErrorReset();
    // The server accepts the clause, so the failure had another cause: its own code and the
    // message kept above are given back.
    if (OGRLayer* plan = dataset_->ExecuteSQL(plan_sql.c_str(), nullptr, nullptr)) {
      dataset_->ReleaseResultSet(plan);
      return Fail(failure, "{}", kept);
    }
    if (CPLGetLastErrorType() < CE_Failure) return Fail(failure, "{}", kept);
    return Fail(GDB_E_INVALID_SQL, "The database refuses the where clause: {}", Trim(CPLGetLastErrorMsg()));
  }

  HRESULT Filter(std::string_view where) {
    const std::string filter = TranslateSql(where, SqlDialect::kOgr);
    // An empty clause has to be passed as null, which removes the filter of the search before.
    // GDAL's consent does not mean that the server will take the clause: that shows only when rows
    // are read or counted.
    if (layer_.SetAttributeFilter(filter.empty() ? nullptr : filter.c_str()) == OGRERR_NONE) return S_OK;
    return FailFromGdal("Cannot use the where clause", GDB_E_INVALID_SQL);
  }

  PostgresWatch watch_;
  std::shared_ptr<GDALDataset> dataset_;
  OGRLayer& layer_;
  bool is_result_set_;
  int oid_column_ = -1;
  std::optional<QueryTableDefinition> query_;
};

// A query as given, with nothing after it.
std::string StripQuery(std::string_view query) {
  // `OpenQuery` puts the text in parentheses, where a semicolon would be a syntax error. "SELECT 1
  // ; ;" loses one semicolon and the space before it in each round, and ends as "SELECT 1".
  std::string stripped = Trim(query);
  while (stripped.ends_with(';')) stripped = Trim(std::string_view(stripped).substr(0, stripped.size() - 1));
  return stripped;
}

// "schema.table" as GDAL names it, or "table" in the schema "public", quoted for SQL.
std::string QuoteStoredName(const std::string& name) {
  // Only the first dot separates: "gis.roads.old" is the table "roads.old" in the schema "gis".
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return QuoteIdentifier("public") + "." + QuoteIdentifier(name);
  return QuoteIdentifier(name.substr(0, dot)) + "." + QuoteIdentifier(name.substr(dot + 1));
}

// The server's process of the dataset's one connection, or 0 when it does not say.
int BackendOf(GDALDataset& dataset) {
  // This must run on the dataset's own connection, since `CancelQuery` later names this process to
  // the server from a second one. With 0, `CancelQuery` does nothing.
  OGRLayer* result = dataset.ExecuteSQL("SELECT pg_backend_pid()", nullptr, nullptr);
  if (!result) return 0;
  const OGRFeatureUniquePtr row{result->GetNextFeature()};
  const int backend = row ? row->GetFieldAsInteger(0) : 0;
  dataset.ReleaseResultSet(result);
  return backend;
}

// A table that exists only as a query. `name` keeps the case it was registered with, while the
// map's key is in lower case.
struct QueryTable {
  std::string name;
  std::string query;
  std::string oid_column;
  DatasetType type = DatasetType::kTable;
};

class PostgresStore final : public Store, public WarehouseStore {
 public:
  // Ownership becomes shared here because each table holds the dataset too: a table that outlives
  // the store keeps the connection open.
  PostgresStore(std::shared_ptr<const PostgresPeer> peer, GdalDataset dataset)
      : watch_(std::move(peer)), dataset_(dataset.release()) {}

  WarehouseStore* Warehouse() override { return this; }

  HRESULT CheckServerAnswers() override {
    // The question goes over a new connection, so it can be asked while the dataset's own is busy
    // or stuck. A server that refuses the sign-in still counts as answering.
    const PostgresPeer& peer = *watch_.Peer();
    if (peer.Lives()) return S_OK;
    return Fail(E_FAIL, "The PostgreSQL server at {} gives no answer: a new connection got none within {} seconds.",
                peer.Where(), peer.ConnectTimeout());
  }

  HRESULT Execute(std::string_view statement) override {
    OGRLayer* result = nullptr;
    RETURN_IF_FAILED(Run(statement, result));
    if (result) dataset_->ReleaseResultSet(result);
    return S_OK;
  }

  HRESULT Select(std::string_view query, std::vector<std::vector<std::string>>& rows) override {
    rows.clear();
    // Calls nest, and only the outermost sets the clock and the caller to watch. This one spans
    // the statement and the reading of its rows, so `Run`'s own call inside it changes nothing.
    const PostgresCall call(watch_);
    OGRLayer* result = nullptr;
    RETURN_IF_FAILED(Run(query, result));
    if (!result) return S_OK;
    const std::unique_ptr<OGRLayer, std::function<void(OGRLayer*)>> owned(
        result, [this](OGRLayer* layer) { dataset_->ReleaseResultSet(layer); });
    const int count = result->GetLayerDefn()->GetFieldCount();
    while (OGRFeatureUniquePtr feature{result->GetNextFeature()}) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < count; ++i) {
        // A null gives the same empty text as an empty string. Geometry columns are not among the
        // layer's fields, so they do not appear in the rows.
        row.emplace_back(feature->IsFieldSetAndNotNull(i) ? feature->GetFieldAsString(i) : "");
      }
    }
    // The loop also ends when a fetch fails. `Run` cleared the error state before the query, so a
    // failure found here belongs to it. The rows read until then stay in `rows`.
    if (CPLGetLastErrorType() >= CE_Failure) return call.Explain(FailFromPostgres("Cannot read the rows of the query"));
    return S_OK;
  }

  HRESULT DescribeColumns(std::string_view query, Fields& fields, std::vector<int>& sql_types) override {
    fields.clear();
    sql_types.clear();
    const PostgresCall call(watch_);
    OGRLayer* result = nullptr;
    // LIMIT 0 gives the columns without any rows. The query is put in as it stands, so it must not
    // end with a semicolon.
    RETURN_IF_FAILED(Run(fmt::format("SELECT * FROM ({}) AS zandrel_query LIMIT 0", query), result));
    if (!result) return Fail(E_INVALIDARG, "The query gives no rows.");
    const std::unique_ptr<OGRLayer, std::function<void(OGRLayer*)>> owned(
        result, [this](OGRLayer* layer) { dataset_->ReleaseResultSet(layer); });
    OGRFeatureDefn& definition = *result->GetLayerDefn();
    // `fields` and `sql_types` must stay in step, one entry each per column. The order is GDAL's
    // object ID, then the shapes, then the rest, which may differ from the order in the query.
    if (*result->GetFIDColumn()) {
      fields.push_back({.name = result->GetFIDColumn(), .type = FieldType::kBigInteger, .nullable = false});
      sql_types.push_back(0);
    }
    for (int i = 0; i < definition.GetGeomFieldCount(); ++i) {
      const OGRGeomFieldDefn& shape = *definition.GetGeomFieldDefn(i);
      fields.push_back(
          {.name = shape.GetNameRef(), .type = FieldType::kGeometry, .geometry = FromOgr(shape.GetType(), nullptr)});
      sql_types.push_back(0);
    }
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      const OGRFieldDefn& column = *definition.GetFieldDefn(i);
      fields.push_back(FromOgr(WorkspaceKind::kPostgreSQL, column));
      // GDAL gives such a column as a real, which hides that it holds whole numbers. A real of
      // width 12 and precision 0 is marked `kSqlTypeNumeric`. One of width 12 and precision 2, or
      // of width 0, which sets no limit, gets 0.
      const bool whole_numeric = column.GetType() == OFTReal && column.GetWidth() > 0 && column.GetPrecision() == 0;
      sql_types.push_back(whole_numeric ? kSqlTypeNumeric : 0);
    }
    return S_OK;
  }

  void AddQueryTable(std::string name, std::string query, std::string oid_column, DatasetType type) override {
    // A name that differs from an earlier one only in case replaces it. The query is not tried
    // here, so a mistake in it shows when the table is opened.
    query_tables_[ToLower(name)] = {name, std::move(query), std::move(oid_column), type};
  }

  void SetObjectIdColumn(std::string name, std::string column) override {
    oid_columns_[ToLower(name)] = std::move(column);
  }

  HRESULT ListTables(std::vector<DatasetName>& names) override {
    names.clear();
    const PostgresCall call(watch_);
    const auto add = [&](OGRLayer& layer) {
      names.push_back(
          {layer.GetName(), layer.GetGeomType() == wkbNone ? DatasetType::kTable : DatasetType::kFeatureClass});
    };
    for (OGRLayer* layer : dataset_->GetLayers()) add(*layer);
    // GDAL lists the tables that were there when it connected. Views made since are found when asked for by name.
    for (const auto& [name, column] : oid_columns_) {
      const bool listed =
          std::ranges::any_of(names, [&](const DatasetName& each) { return EqualsNoCase(each.name, name); });
      // The comparison ignores case because the keys are in lower case, and it keeps a view that
      // GDAL has already listed from appearing twice. A registered name that the database does not
      // hold is passed over.
      if (OGRLayer* layer = listed ? nullptr : dataset_->GetLayerByName(name.c_str())) add(*layer);
    }
    for (const auto& [key, query] : query_tables_) names.push_back({query.name, query.type});
    return S_OK;
  }

  HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) override {
    const PostgresCall call(watch_);
    // A registered query wins over a stored table of the same name. It is run anew at each
    // opening, and the table owns the result set and releases it.
    if (const auto query = query_tables_.find(ToLower(name)); query != query_tables_.end()) {
      OGRLayer* result = nullptr;
      RETURN_IF_FAILED(Run(query->second.query, result));
      if (!result) return Fail(E_INVALIDARG, "The query of '{}' gives no rows.", name);
      table = std::make_unique<PostgresTable>(watch_.Peer(), dataset_, *result, query->second.oid_column, true);
      return S_OK;
    }
    // This layer stays the dataset's: two tables opened under one name share it, with its filters
    // and its read position.
    OGRLayer* layer = dataset_->GetLayerByName(name.c_str());
    if (!layer) return call.Explain(Fail(GDB_E_DATASET_NOT_FOUND, "The database holds no table '{}'.", name));
    const auto oid = oid_columns_.find(ToLower(name));
    table = std::make_unique<PostgresTable>(watch_.Peer(), dataset_, *layer,
                                            oid == oid_columns_.end() ? "" : oid->second, false);
    return S_OK;
  }

  HRESULT CreateTable(const std::string& name, const Fields&, const CreateTableOptions&,
                      std::unique_ptr<TableStore>&) override {
    return RefuseChangeOfReadOnly(name);
  }

  HRESULT OpenQuery(const QueryTableDefinition& definition, std::unique_ptr<TableStore>& table) override {
    const std::string query = StripQuery(definition.query);
    // The object ID column is copied under the name that GDAL takes for the object ID of a result.
    const std::string statement =
        definition.object_id_field.empty()
            ? fmt::format("SELECT * FROM ({}) AS zandrel_query", query)
            : fmt::format("SELECT zandrel_query.{} AS {}, zandrel_query.* FROM ({}) AS zandrel_query",
                          QuoteIdentifier(definition.object_id_field), kQueryFidColumn, query);
    const PostgresCall call(watch_);
    CPLErrorReset();
    OGRLayer* result = dataset_->ExecuteSQL(statement.c_str(), nullptr, nullptr);
    if (!result) {
      // The report is copied before anything else can change GDAL's last message, as its parts are
      // taken from it afterwards.
      const std::string report = CPLGetLastErrorMsg();
      const HRESULT hr = FailFromGdal(fmt::format("Cannot run the query of '{}'", definition.name), GDB_E_INVALID_SQL);
      SetErrorRecords(PostgresReportParts(report));
      return call.Explain(hr);
    }
    table = std::make_unique<PostgresTable>(watch_.Peer(), dataset_, *result, definition);
    return S_OK;
  }

  HRESULT GetIntegerKeyColumns(const std::string& name, std::vector<std::string>& columns) override {
    // Indexes of one column, without a condition, that keep its values unique; the column not null and of integers.
    const std::string statement = fmt::format(
        "SELECT a.attname AS name FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
        "i.indkey[0] WHERE i.indrelid = to_regclass({}) AND i.indisunique AND i.indnkeyatts = 1 AND i.indpred IS NULL "
        "AND a.attnotnull AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype) ORDER BY a.attnum",
        QuoteText(QuoteStoredName(name)));
    const PostgresCall call(watch_);
    CPLErrorReset();
    OGRLayer* result = dataset_->ExecuteSQL(statement.c_str(), nullptr, nullptr);
    if (!result) return call.Explain(FailFromGdal(fmt::format("Cannot read the key columns of '{}'", name)));
    columns.clear();
    while (OGRFeatureUniquePtr row{result->GetNextFeature()}) {
      std::string column = row->GetFieldAsString(0);
      // A column may have several unique indexes, such as a primary key and another one, and would
      // come once for each.
      if (std::ranges::find(columns, column) == columns.end()) columns.push_back(std::move(column));
    }
    dataset_->ReleaseResultSet(result);
    return S_OK;
  }

  // The database keeps no items of the geodatabase, so lists of them are empty and a single one is
  // S_FALSE, not found, instead of a failure.
  bool HasCatalog() const override { return false; }
  HRESULT ReadItems(ItemKind, std::vector<JsonObject>& items) override {
    items.clear();
    return S_OK;
  }
  HRESULT ReadItem(ItemKind, std::string_view, JsonObject& item) override {
    item = JsonObject();
    return S_FALSE;
  }
  HRESULT WriteItem(ItemKind, std::string_view name, const JsonObject&) override {
    return RefuseChangeOfReadOnly(name);
  }
  HRESULT DeleteItem(ItemKind, std::string_view name) override { return RefuseChangeOfReadOnly(name); }
  FileSystemPath LockFolder() const override { return {}; }

 private:
  // A query gives a result set; any other statement gives none.
  HRESULT Run(std::string_view statement, OGRLayer*& result) {
    const PostgresCall call(watch_);
    // A null result is normal for a statement without rows, so only the error state can tell a
    // failure, and an older error left in it would fail a good statement. On success the caller
    // owns the result and must release it. On failure it is null.
    CPLErrorReset();
    result = dataset_->ExecuteSQL(std::string(statement).c_str(), nullptr, nullptr);
    if (CPLGetLastErrorType() < CE_Failure) return S_OK;
    if (result) dataset_->ReleaseResultSet(result);
    result = nullptr;
    return call.Explain(FailFromPostgres("The database refused the statement"));
  }

  static HRESULT FailFromPostgres(std::string_view what) {
    const std::string report = CPLGetLastErrorMsg();
    const HRESULT hr = FailFromGdal(what, E_FAIL);
    SetErrorRecords(PostgresReportParts(report));
    return hr;
  }

  PostgresWatch watch_;
  std::shared_ptr<GDALDataset> dataset_;
  std::map<std::string, QueryTable> query_tables_;  // By lower-case stored name.
  std::map<std::string, std::string> oid_columns_;  // By lower-case stored name.
};

}  // namespace

HRESULT OpenPostgresStore(const PropertySet& keywords, std::unique_ptr<Store>& store) {
  // The peer and `OpenPostgresDataset` fall back on the same time limit, so the seconds named in a
  // message are those that the connection was given.
  auto peer = std::make_shared<PostgresPeer>(keywords, kConnectSeconds);
  GdalDataset dataset;
  {
    // Connecting can hang as well, before there is a store to watch it. This watch covers the
    // connection and the first query, and ends with the block, after which the store makes its own
    // from the same peer.
    PostgresWatch watch(peer);
    const PostgresCall call(watch);
    if (const HRESULT hr = OpenPostgresDataset(keywords, dataset); FAILED(hr)) return call.Explain(hr);
    peer->SetBackend(BackendOf(*dataset));
  }
  store = std::make_unique<PostgresStore>(std::move(peer), std::move(dataset));
  return S_OK;
}

}  // namespace zandrel
