/*
 * Lets SQL queries on a PostgreSQL workspace be used as tables, either as views created in the
 * database or as query tables known to the store alone. DescribeQuery comes first and fills a
 * QueryDescription with columns, object ID candidates and shape; it leaves `oid_fields` empty, and
 * the caller must set that before going on. CreateDatabaseView and OpenQueryTable then pass the
 * description to ObjectIdSelect, which wraps the query so that it has one integer object ID.
 * Functions that talk to the database get their store from GetWarehouse and fail with
 * E_NOINTERFACE in a workspace that has none.
 */
#include "platform/geodatabase/warehouse.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/warehouse_store.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

HRESULT GetWarehouse(Workspace& workspace, WarehouseStore*& warehouse) {
  // Callers only borrow this pointer; it comes from the workspace's storage and is of no use after
  // the workspace is gone.
  warehouse = workspace.Storage().Warehouse();
  if (warehouse) return S_OK;
  return Fail(E_NOINTERFACE, "The workspace '{}' is no PostgreSQL database, and has no views of a warehouse.",
              workspace.Path().Text());
}

bool IsQuoted(std::string_view name) { return !name.empty() && name.front() == '"'; }

// The name of the table in the store, as `Workspace` opens it.
std::string StoredName(std::string_view name) {
  // The "public" schema is dropped and any other is kept: "public.roads" becomes "roads",
  // "gis.roads" stays as it is. Names given to the store must take this form, or OpenTable would
  // look for a different one.
  const NameParts parts = ParseTableName(name);
  return parts.owner.empty() || EqualsNoCase(parts.owner, "public") ? parts.table : parts.owner + "." + parts.table;
}

bool IsIntegerType(FieldType type) {
  return type == FieldType::kSmallInteger || type == FieldType::kInteger || type == FieldType::kBigInteger;
}

// A numeric column is described as kDouble, so its SQL type has to tell it from a floating-point
// one. `sql_types` runs parallel to `fields`, and `index` must be valid in both.
bool IsIntegerColumn(const QueryDescription& description, size_t index) {
  const FieldType type = description.fields[index].type;
  return IsIntegerType(type) || (type == FieldType::kDouble && description.sql_types[index] == kSqlTypeNumeric);
}

GeometryType FromPostgisType(std::string_view name) {
  if (EqualsNoCase(name, "POINT")) return GeometryType::kPoint;
  if (EqualsNoCase(name, "MULTIPOINT")) return GeometryType::kMultipoint;
  // The suffix covers the single and the multiple form, LINESTRING and MULTILINESTRING alike.
  // Points are compared whole because POINT and MULTIPOINT are different kinds here; a
  // GEOMETRYCOLLECTION ends as kNull.
  if (EndsWithNoCase(name, "LINESTRING")) return GeometryType::kPolyline;
  if (EndsWithNoCase(name, "POLYGON")) return GeometryType::kPolygon;
  return GeometryType::kNull;
}

// The shape's kind and spatial reference, from the first row that has one.
HRESULT DescribeShape(WarehouseStore& warehouse, QueryDescription& description) {
  const std::string column = QuoteIdentifier(description.geometry_field);
  std::vector<std::vector<std::string>> rows;
  RETURN_IF_FAILED(warehouse.Select(fmt::format("SELECT ST_SRID({0})::text, GeometryType({0})::text FROM ({1}) AS "
                                                "zandrel_query WHERE {0} IS NOT NULL LIMIT 1",
                                                column, description.query),
                                    rows));
  // A query without any shape is still a valid one: its geometry type and spatial reference stay
  // as they were.
  if (rows.empty() || rows[0].size() < 2) return S_OK;
  description.geometry_type = FromPostgisType(rows[0][1]);
  // PostGIS gives 0 for a shape without a spatial reference. That, or an ID that FromWkid does not
  // accept, leaves the reference unset and does not fail the description.
  if (const int srid = std::atoi(rows[0][0].c_str()); srid > 0) {
    IgnoreFailure(SpatialReference::FromWkid(srid, description.spatial_reference));
  }
  // The index needs no check, since DescribeQuery took `geometry_field` from these same fields.
  // The field gets the same values as the description, so that both agree.
  const int index = FindField(description.fields, description.geometry_field);
  description.fields[index].geometry.type = description.geometry_type;
  description.fields[index].geometry.spatial_reference = description.spatial_reference;
  return S_OK;
}

// The select over the description's query that gives one integer object ID column, and that column's name.
HRESULT ObjectIdSelect(const Workspace& workspace, const QueryDescription& description, std::string& select,
                       std::string& oid_column) {
  std::vector<std::string> keys;
  // Blanks and empty parts are dropped, so "state, ,county" gives the two keys "state" and
  // "county".
  for (const std::string& name : Split(description.oid_fields, ',')) {
    if (const std::string key = Trim(name); !key.empty()) keys.push_back(key);
  }
  if (keys.empty()) return Fail(E_INVALIDARG, "The query names no object ID field.");
  std::vector<int> indexes;
  for (const std::string& key : keys) {
    const int index = FindField(description.fields, key);
    if (index < 0) return Fail(E_INVALIDARG, "The query has no field '{}' for its object ID.", key);
    indexes.push_back(index);
  }
  // A single integer key serves as the object ID itself, under its own name. Several keys, or one
  // of another type such as text, need the numbering below.
  if (keys.size() == 1 && IsIntegerColumn(description, static_cast<size_t>(indexes[0]))) {
    oid_column = description.fields[static_cast<size_t>(indexes[0])].name;
    select = fmt::format("SELECT * FROM ({}) AS zandrel_query", description.query);
    return S_OK;
  }
  // The rows are numbered in the order of their keys, so that a row keeps its number while the data stays as it is.
  const std::string base = DatabaseKindCode(workspace) == kUpperCaseNamesKind ? "OBJECTID" : "objectid";
  oid_column = base;
  // Looks for a name that the query does not use: with "objectid" and "objectid_1" taken, the
  // column becomes "objectid_2".
  for (int number = 1; FindField(description.fields, oid_column) >= 0; ++number) {
    oid_column = fmt::format("{}_{}", base, number);
  }
  std::string order;
  for (const int index : indexes) {
    if (!order.empty()) order += ", ";
    // The field's own spelling is used and not the caller's key, because case counts in a quoted
    // PostgreSQL identifier.
    order += "zandrel_query." + QuoteIdentifier(description.fields[static_cast<size_t>(index)].name);
  }
  // For the keys "state" and "county" the rows are sorted by both and numbered 1, 2, 3 and so on.
  // The keys together should be unique, as PostgreSQL promises no order among equal rows. The
  // query stands in parentheses, so it must be a single statement without a closing semicolon.
  select = fmt::format(
      "SELECT (row_number() OVER (ORDER BY {}))::bigint AS {}, zandrel_query.* FROM ({}) AS "
      "zandrel_query",
      order, QuoteIdentifier(oid_column), description.query);
  return S_OK;
}

// A name that is already quoted passes unchanged, so applying this twice does no harm;
// CreateDatabaseView relies on that when it hands its quoted name to GetQueryFromTableName.
std::string NameForStatement(const Workspace& workspace, std::string_view name) {
  return IsQuoted(name) ? std::string(name) : GetQueryTableName(workspace, name);
}

// The kinds of relation that PostgreSQL's catalog gives as "relkind" ("r" is a plain table).
constexpr std::string_view kViewRelation = "v";
constexpr std::string_view kMaterializedViewRelation = "m";
constexpr std::string_view kPartitionedTableRelation = "p";

// The relation's "relkind"; empty when there is nothing of that name.
HRESULT GetRelationKind(WarehouseStore& warehouse, std::string_view statement_name, std::string& kind) {
  std::vector<std::vector<std::string>> rows;
  // to_regclass gives NULL for an unknown name where a cast to regclass would raise an error, so
  // an absent relation simply yields no row.
  RETURN_IF_FAILED(warehouse.Select(
      fmt::format("SELECT relkind::text FROM pg_class WHERE oid = to_regclass({})", QuoteText(statement_name)), rows));
  kind = rows.empty() || rows[0].empty() ? "" : rows[0][0];
  return S_OK;
}

}  // namespace

bool IsCloudDataWarehouse(const PropertySet& connection) {
  // Only the connection's properties are read. The value must be "TRUE" in any case; "1" or "yes"
  // does not count.
  return IsPostgresConnection(connection) &&
         EqualsNoCase(Trim(connection[ConnectionProperty::kCloudWarehouse].Text()), "TRUE");
}

int DatabaseKindCode(const Workspace& workspace) {
  const bool upper =
      workspace.Kind() == WorkspaceKind::kPostgreSQL &&
      EqualsNoCase(Trim(workspace.ConnectionProperties()[ConnectionProperty::kNameCase].Text()), "UPPER");
  return upper ? kUpperCaseNamesKind : 0;
}

HRESULT DescribeQuery(Workspace& workspace, std::string_view query, QueryDescription& description) {
  description = {};
  if (Trim(query).empty()) return Fail(E_INVALIDARG, "The query is empty.");
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  description.query = std::string(query);
  RETURN_IF_FAILED(warehouse->DescribeColumns(query, description.fields, description.sql_types));
  // Every integer column becomes a candidate for the object ID, but only the first geometry column
  // becomes the shape. DescribeShape has to wait for the end of the loop, since it needs that
  // field's name.
  for (size_t i = 0; i < description.fields.size(); ++i) {
    const Field& field = description.fields[i];
    if (IsIntegerColumn(description, i)) description.oid_candidates.push_back(field.name);
    if (field.type == FieldType::kGeometry && description.geometry_field.empty()) {
      description.geometry_field = field.name;
    }
  }
  if (!description.geometry_field.empty()) RETURN_IF_FAILED(DescribeShape(*warehouse, description));
  return S_OK;
}

std::string GetQueryTableName(const Workspace&, std::string_view qualified_name) {
  if (IsQuoted(qualified_name)) return std::string(qualified_name);
  const NameParts parts = ParseTableName(qualified_name);
  // "roads" gives "public"."roads" and "gis.roads" gives "gis"."roads", each part quoted by
  // itself, so the result does not depend on the search path.
  return QuoteIdentifier(parts.owner.empty() ? "public" : parts.owner) + "." + QuoteIdentifier(parts.table);
}

std::string GetTableNameFromQueryTableName(std::string_view name) {
  if (!IsQuoted(name)) return std::string(name);
  std::vector<std::string> parts{""};
  bool quoted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A doubled quote inside a quoted part stands for one quote and must be tested before the
    // single one, which would end the part: "a""b" gives a"b. A dot splits only outside quotes.
    // Unlike StoredName, this keeps the schema, so "public"."roads" gives public.roads.
    if (quoted && c == '"' && i + 1 < name.size() && name[i + 1] == '"') {
      parts.back() += c;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '.' && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return Join(parts, ".");
}

std::string GetQueryFromTableName(const Workspace& workspace, std::string_view table_name) {
  return "SELECT * FROM " + NameForStatement(workspace, table_name);
}

HRESULT CanCreateMaterializedView(Workspace& workspace, std::string_view query_table_name, std::string_view query,
                                  bool& can_create) {
  can_create = false;
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  std::string kind;
  RETURN_IF_FAILED(GetRelationKind(*warehouse, NameForStatement(workspace, query_table_name), kind));
  if (!kind.empty()) {
    // Fail is called only to record the reason. The answer is S_OK with `can_create` false, so
    // callers must look at the flag and not just at the HRESULT.
    IgnoreFailure(Fail(E_ALREADYEXISTS, "The warehouse already holds '{}'.", query_table_name));
    return S_OK;
  }
  // A query that does not run cannot be kept; its failure stays in the error information.
  Fields fields;
  std::vector<int> sql_types;
  can_create = SUCCEEDED(warehouse->DescribeColumns(query, fields, sql_types));
  return S_OK;
}

HRESULT CreateMaterializedView(Workspace& workspace, std::string_view query_table_name, std::string_view query) {
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  // The query is stored as given, without the object ID column that CreateDatabaseView adds. A
  // name already in use makes the statement fail, which CanCreateMaterializedView can find out
  // beforehand.
  return warehouse->Execute(
      fmt::format("CREATE MATERIALIZED VIEW {} AS {}", NameForStatement(workspace, query_table_name), query));
}

HRESULT CreateDatabaseView(Workspace& workspace, const QueryDescription& description, std::string_view query_table_name,
                           QueryDescription& view) {
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  std::string select;
  std::string oid_column;
  RETURN_IF_FAILED(ObjectIdSelect(workspace, description, select, oid_column));
  const std::string name = NameForStatement(workspace, query_table_name);
  RETURN_IF_FAILED(warehouse->Execute(fmt::format("CREATE VIEW {} AS {}", name, select)));
  // The view is described afresh because it may have a column that the query lacks, the numbered
  // object ID. DescribeQuery clears `view` first, so `oid_fields` and `whole_table` must be set
  // after it.
  RETURN_IF_FAILED(DescribeQuery(workspace, GetQueryFromTableName(workspace, name), view));
  view.oid_fields = oid_column;
  view.whole_table = true;
  return S_OK;
}

HRESULT DropWarehouseView(Workspace& workspace, std::string_view query_table_name) {
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  const std::string name = NameForStatement(workspace, query_table_name);
  std::string kind;
  RETURN_IF_FAILED(GetRelationKind(*warehouse, name, kind));
  // Nothing of that name counts as dropped already, so a repeated call succeeds.
  if (kind.empty()) return S_OK;
  // PostgreSQL has a separate statement for each kind and refuses the wrong one, hence the lookup
  // of the kind. CASCADE also drops the objects that depend on the view.
  if (kind == kViewRelation) return warehouse->Execute(fmt::format("DROP VIEW IF EXISTS {} CASCADE", name));
  if (kind == kMaterializedViewRelation)
    return warehouse->Execute(fmt::format("DROP MATERIALIZED VIEW IF EXISTS {} CASCADE", name));
  return Fail(E_INVALIDARG, "'{}' is no view; only views and materialized views are dropped.", query_table_name);
}

HRESULT HasBins(Workspace& workspace, std::string_view table_name, bool& has_bins) {
  has_bins = false;
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  std::string kind;
  RETURN_IF_FAILED(GetRelationKind(*warehouse, NameForStatement(workspace, table_name), kind));
  // True for a partitioned table only; a name that does not exist gives an empty kind, and so
  // false with S_OK.
  has_bins = kind == kPartitionedTableRelation;
  return S_OK;
}

HRESULT GetQueryClassExtent(Workspace& workspace, const QueryDescription& description, Envelope& extent) {
  extent = {};
  if (description.geometry_field.empty()) return S_FALSE;
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  std::vector<std::vector<std::string>> rows;
  // ST_Extent runs over all rows of the query, so the cost grows with the data. The four values
  // are selected in the order in which Envelope takes them below.
  RETURN_IF_FAILED(warehouse->Select(
      fmt::format("SELECT ST_XMin(e)::text, ST_YMin(e)::text, ST_XMax(e)::text, ST_YMax(e)::text FROM (SELECT "
                  "ST_Extent({}::geometry) AS e FROM ({}) AS zandrel_query) AS zandrel_extent",
                  QuoteIdentifier(description.geometry_field), description.query),
      rows));
  // Without rows, or with null shapes only, ST_Extent is NULL and its text is empty; S_FALSE then
  // tells the caller that `extent` holds nothing.
  if (rows.empty() || rows[0].size() < 4 || rows[0][0].empty()) return S_FALSE;
  extent = Envelope{std::atof(rows[0][0].c_str()), std::atof(rows[0][1].c_str()), std::atof(rows[0][2].c_str()),
                    std::atof(rows[0][3].c_str())};
  extent.spatial_reference = description.spatial_reference;
  return S_OK;
}

HRESULT OpenQueryTable(Workspace& workspace, const QueryTableName& name, TablePtr& table) {
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  if (name.name.empty()) return Fail(E_INVALIDARG, "The query table has no name.");
  std::string select;
  std::string oid_column;
  RETURN_IF_FAILED(ObjectIdSelect(workspace, name.description, select, oid_column));
  const bool has_shape = !name.description.geometry_field.empty();
  // Creates nothing in the database: the select is registered with the store under the stored
  // name. This must come before OpenTable, which finds the query by that name. ObjectIdSelect runs
  // earlier, so a description without a usable key registers nothing.
  warehouse->AddQueryTable(StoredName(name.name), select, oid_column,
                           has_shape ? DatasetType::kFeatureClass : DatasetType::kTable);
  return workspace.OpenTable(name.name, table);
}

HRESULT UseObjectIdField(Workspace& workspace, std::string_view table_name, std::string_view field) {
  WarehouseStore* warehouse = nullptr;
  RETURN_IF_FAILED(GetWarehouse(workspace, warehouse));
  // The field is not compared with the table's columns here, so S_OK does not mean that the table
  // has it.
  warehouse->SetObjectIdColumn(StoredName(table_name), std::string(field));
  return S_OK;
}

}  // namespace zandrel
