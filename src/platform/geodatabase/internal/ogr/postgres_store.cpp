#include <algorithm>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/com/error_records.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/ogr/ogr_rows.h"
#include "platform/geodatabase/internal/ogr/ogr_support.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

// The connection's keywords go to GDAL as open options, never in the dataset's name, so that no password can reach a
// message that names the dataset.
constexpr std::pair<std::string_view, const char*> kOpenOptions[] = {
    {"host", "HOST"}, {"port", "PORT"}, {"dbname", "DBNAME"}, {"user", "USER"}, {"password", "PASSWORD"},
};

// PostgreSQL reports "...: FATAL:  message", then lines "DETAIL:  ..." and "HINT:  ..." when it has them. Gives its
// message, detail and hint in that order, or nothing when the report is not PostgreSQL's.
std::vector<std::string> PostgresReportParts(std::string_view report) {
  const auto line_after = [&](size_t start) {
    const size_t end = report.find('\n', start);
    return Trim(report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  };
  std::vector<std::string> parts;
  for (const std::string_view severity : {"FATAL:  ", "ERROR:  "}) {
    if (const size_t at = report.find(severity); at != std::string_view::npos) {
      parts.emplace_back(line_after(at + severity.size()));
      break;
    }
  }
  if (parts.empty()) return parts;
  for (const std::string_view label : {"\nDETAIL:  ", "\nHINT:  "}) {
    if (const size_t at = report.find(label); at != std::string_view::npos) {
      parts.emplace_back(line_after(at + label.size()));
    }
  }
  return parts;
}

HRESULT OpenPostgresDataset(const PropertySet& keywords, GdalDataset& dataset) {
  InitializeGdal();
  CPLStringList options;
  // Tables without a geometry, views and materialized views are listed too.
  options.SetNameValue("LIST_ALL_TABLES", "YES");
  std::string extra;
  for (const auto& [name, value] : keywords) {
    const auto known =
        std::ranges::find_if(kOpenOptions, [&](const auto& each) { return EqualsNoCase(each.first, name); });
    if (known != std::end(kOpenOptions)) {
      options.SetNameValue(known->second, value.Text().c_str());
    } else {
      extra += fmt::format(" {}='{}'", name, ReplaceAll(ReplaceAll(value.Text(), "\\", "\\\\"), "'", "\\'"));
    }
  }
  const char* const drivers[] = {"PostgreSQL", nullptr};
  CPLErrorReset();
  dataset.reset(GDALDataset::Open(("PG:" + extra).c_str(), GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR, drivers,
                                  options.List(), nullptr));
  if (dataset) return S_OK;
  // PostgreSQL's own text: it names the user and the host, but never the password.
  const std::string report = CPLGetLastErrorMsg();
  const HRESULT hr = FailFromGdal("Cannot connect to the PostgreSQL database", E_FAIL);
  SetErrorRecords(PostgresReportParts(report));
  return hr;
}

class PostgresReader final : public RowReader {
 public:
  PostgresReader(OGRLayer& layer, const Fields& fields, const Scan& scan)
      : layer_(layer), mapper_(fields, layer, WorkspaceKind::kPostgreSQL), scan_(scan) {
    if (!scan.area.IsEmpty())
      layer.SetSpatialFilterRect(scan.area.xmin, scan.area.ymin, scan.area.xmax, scan.area.ymax);
    layer.ResetReading();
  }

  HRESULT Next(Row& row) override {
    CPLErrorReset();
    const auto& ids = scan_.object_ids;
    while (OGRFeatureUniquePtr feature{layer_.GetNextFeature()}) {
      if (ids && !std::binary_search(ids->begin(), ids->end(), feature->GetFID())) continue;
      mapper_.Read(*feature, scan_.fetch, row);
      return S_OK;
    }
    if (CPLGetLastErrorType() < CE_Failure) return S_FALSE;
    return FailFromGdal(fmt::format("Cannot read the table '{}'", layer_.GetName()));
  }

 private:
  OGRLayer& layer_;
  FeatureMapper mapper_;
  Scan scan_;
};

// The column that GDAL takes for the object ID of a query's rows.
constexpr std::string_view kQueryFidColumn = "ogc_fid";

// One table, view or materialized view, or the rows of a query. Read only: the server describes and publishes what a
// database holds, and leaves it as it was.
class PostgresTable final : public TableStore {
 public:
  PostgresTable(std::shared_ptr<GDALDataset> dataset, OGRLayer& layer) : dataset_(std::move(dataset)), layer_(layer) {}
  // Over a query's result, which it releases.
  PostgresTable(std::shared_ptr<GDALDataset> dataset, OGRLayer& result, const QueryTableDefinition& query)
      : dataset_(std::move(dataset)), layer_(result), query_(query) {}
  ~PostgresTable() override {
    if (query_) dataset_->ReleaseResultSet(&layer_);
  }
  PostgresTable(const PostgresTable&) = delete;
  PostgresTable& operator=(const PostgresTable&) = delete;

  HRESULT ReadFields(Fields& fields) override {
    OGRFeatureDefn& definition = *layer_.GetLayerDefn();
    // A query's object ID comes twice: as GDAL's object ID, and as the column that it copies, which is left out.
    const std::string object_id = query_ ? query_->object_id_field : std::string();
    Fields columns;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      Field column = FromOgr(WorkspaceKind::kPostgreSQL, *definition.GetFieldDefn(i));
      if (object_id.empty() || !EqualsNoCase(column.name, object_id)) columns.push_back(std::move(column));
    }
    fields.clear();
    // GDAL takes the primary key, or the first integer column of a unique index, as the object ID.
    if (*layer_.GetFIDColumn()) {
      fields.push_back({.name = object_id.empty() ? std::string(layer_.GetFIDColumn()) : object_id,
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
    OGREnvelope bounds;
    const bool known = layer_.GetGeomType() != wkbNone && layer_.GetExtent(&bounds, TRUE) == OGRERR_NONE;
    extent = known ? Envelope{bounds.MinX, bounds.MinY, bounds.MaxX, bounds.MaxY} : Envelope{};
    return S_OK;
  }

  HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) override {
    if (!scan.order_by.empty()) return Fail(E_NOTIMPL, "The rows of '{}' cannot be sorted.", layer_.GetName());
    RETURN_IF_FAILED(Filter(scan.where));
    reader = std::make_unique<PostgresReader>(layer_, fields, scan);
    return S_OK;
  }

  HRESULT Count(std::string_view where, int64_t& count) override {
    RETURN_IF_FAILED(Filter(where));
    layer_.SetSpatialFilter(nullptr);
    count = layer_.GetFeatureCount();
    return count >= 0 ? S_OK : FailFromGdal(fmt::format("Cannot count the rows of '{}'", layer_.GetName()));
  }

  HRESULT Evaluate(int64_t, std::string_view, FieldValue&) override { return Refuse(); }
  HRESULT OpenWriter(const Fields&, std::unique_ptr<RowWriter>&) override { return Refuse(); }
  HRESULT UpdateRow(const Fields&, const Row&) override { return Refuse(); }
  HRESULT DeleteRow(int64_t) override { return Refuse(); }
  HRESULT AddField(const Field&) override { return Refuse(); }
  HRESULT DeleteField(const std::string&) override { return Refuse(); }
  HRESULT RenameField(const std::string&, const std::string&) override { return Refuse(); }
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

  HRESULT Filter(std::string_view where) {
    const std::string filter = TranslateSql(where, SqlDialect::kOgr);
    if (layer_.SetAttributeFilter(filter.empty() ? nullptr : filter.c_str()) == OGRERR_NONE) return S_OK;
    return FailFromGdal("Cannot use the where clause", GDB_E_INVALID_SQL);
  }

  std::shared_ptr<GDALDataset> dataset_;
  OGRLayer& layer_;
  std::optional<QueryTableDefinition> query_;
};

// A query as given, with nothing after it.
std::string StripQuery(std::string_view query) {
  std::string stripped = Trim(query);
  while (stripped.ends_with(';')) stripped = Trim(std::string_view(stripped).substr(0, stripped.size() - 1));
  return stripped;
}

// "schema.table" as GDAL names it, or "table" in the schema "public", quoted for SQL.
std::string QuoteStoredName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return QuoteIdentifier("public") + "." + QuoteIdentifier(name);
  return QuoteIdentifier(name.substr(0, dot)) + "." + QuoteIdentifier(name.substr(dot + 1));
}

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(GdalDataset dataset) : dataset_(dataset.release()) {}

  HRESULT ListTables(std::vector<DatasetName>& names) override {
    names.clear();
    for (OGRLayer* layer : dataset_->GetLayers()) {
      names.push_back(
          {layer->GetName(), layer->GetGeomType() == wkbNone ? DatasetType::kTable : DatasetType::kFeatureClass});
    }
    return S_OK;
  }

  HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) override {
    OGRLayer* layer = dataset_->GetLayerByName(name.c_str());
    if (!layer) return Fail(GDB_E_DATASET_NOT_FOUND, "The database holds no table '{}'.", name);
    table = std::make_unique<PostgresTable>(dataset_, *layer);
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
    CPLErrorReset();
    OGRLayer* result = dataset_->ExecuteSQL(statement.c_str(), nullptr, nullptr);
    if (!result) {
      const std::string report = CPLGetLastErrorMsg();
      const HRESULT hr = FailFromGdal(fmt::format("Cannot run the query of '{}'", definition.name), GDB_E_INVALID_SQL);
      SetErrorRecords(PostgresReportParts(report));
      return hr;
    }
    table = std::make_unique<PostgresTable>(dataset_, *result, definition);
    return S_OK;
  }

  HRESULT GetIntegerKeyColumns(const std::string& name, std::vector<std::string>& columns) override {
    // Indexes of one column, without a condition, that keep its values unique; the column not null and of integers.
    const std::string statement = fmt::format(
        "SELECT a.attname AS name FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
        "i.indkey[0] WHERE i.indrelid = to_regclass({}) AND i.indisunique AND i.indnkeyatts = 1 AND i.indpred IS NULL "
        "AND a.attnotnull AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype) ORDER BY a.attnum",
        QuoteText(QuoteStoredName(name)));
    CPLErrorReset();
    OGRLayer* result = dataset_->ExecuteSQL(statement.c_str(), nullptr, nullptr);
    if (!result) return FailFromGdal(fmt::format("Cannot read the key columns of '{}'", name));
    columns.clear();
    while (OGRFeatureUniquePtr row{result->GetNextFeature()}) {
      std::string column = row->GetFieldAsString(0);
      if (std::ranges::find(columns, column) == columns.end()) columns.push_back(std::move(column));
    }
    dataset_->ReleaseResultSet(result);
    return S_OK;
  }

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
  std::shared_ptr<GDALDataset> dataset_;
};

}  // namespace

HRESULT OpenPostgresStore(const PropertySet& keywords, std::unique_ptr<Store>& store) {
  GdalDataset dataset;
  RETURN_IF_FAILED(OpenPostgresDataset(keywords, dataset));
  store = std::make_unique<PostgresStore>(std::move(dataset));
  return S_OK;
}

}  // namespace zandrel
