#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/workspace.h"

// A PostgreSQL database used as a cloud data warehouse: the description of SQL queries, the views and materialized
// views that services read, and query tables, which are opened over a query as over a table. Every call fails with
// E_NOINTERFACE in any other workspace. Queries are run as given; every name that these calls write into a statement
// is quoted as an identifier.
namespace zandrel {

namespace ConnectionProperty {
// "TRUE" marks a PostgreSQL connection as a cloud data warehouse.
inline constexpr std::string_view kCloudWarehouse = "CLOUD_WAREHOUSE";
// "UPPER" has the objects that the system makes in the warehouse named in upper case.
inline constexpr std::string_view kNameCase = "NAME_CASE";
}  // namespace ConnectionProperty

// The database kind code of a warehouse whose own names are upper case.
inline constexpr int kUpperCaseNamesKind = 14;
// The SQL type that a numeric column of scale 0 has; it reads as a double, but holds integers.
inline constexpr int kSqlTypeNumeric = 11;

bool IsCloudDataWarehouse(const PropertySet& connection);
// kUpperCaseNamesKind for a warehouse whose connection asks for upper-case names, and 0 otherwise.
int DatabaseKindCode(const Workspace& workspace);

// What a query gives: its columns, the ones that can serve as an object ID, and its shape.
struct QueryDescription {
  std::string query;
  Fields fields;               // In the order of the query's columns, the shape among them.
  std::vector<int> sql_types;  // For each field: kSqlTypeNumeric, or 0.
  // The integer columns, and the numeric ones of scale 0.
  std::vector<std::string> oid_candidates;
  // The object ID field, or several joined by ",", of which a view or a query table makes one integer.
  std::string oid_fields;
  std::string geometry_field;  // Empty when the query has no shape.
  GeometryType geometry_type = GeometryType::kNull;
  SpatialReference spatial_reference;
  // The query reads a whole table as it is.
  bool whole_table = false;
};

HRESULT DescribeQuery(Workspace& workspace, std::string_view query, QueryDescription& description);

// "schema"."name" of a qualified name ("database.schema.name" or "schema.name"), as statements name the object.
std::string GetQueryTableName(const Workspace& workspace, std::string_view qualified_name);
// The name of a table, view or materialized view as `Workspace::OpenTable` takes it: one named as `GetQueryTableName`
// gives it, its parts in double quotes, comes without them ("schema.table"); any other name stays as it is.
std::string GetTableNameFromQueryTableName(std::string_view name);
// The query that reads the whole of a table, view or materialized view, named as `GetQueryTableName` gives it or
// qualified.
std::string GetQueryFromTableName(const Workspace& workspace, std::string_view table_name);

// Whether a materialized view of that name can be made from the query: the name is free and the query runs.
HRESULT CanCreateMaterializedView(Workspace& workspace, std::string_view query_table_name, std::string_view query,
                                  bool& can_create);
HRESULT CreateMaterializedView(Workspace& workspace, std::string_view query_table_name, std::string_view query);
// A view over the description's query whose object ID is one integer column: the one field named when it is an
// integer, and otherwise a number that the view gives each row in the order of the named fields. `view` describes the
// new view, with that column as its `oid_fields`.
HRESULT CreateDatabaseView(Workspace& workspace, const QueryDescription& description, std::string_view query_table_name,
                           QueryDescription& view);
// Drops a view or materialized view with the views that read it. One that is gone counts as dropped; a table is
// refused, since the system drops only what it made.
HRESULT DropWarehouseView(Workspace& workspace, std::string_view query_table_name);
// A partitioned table is binned.
HRESULT HasBins(Workspace& workspace, std::string_view table_name, bool& has_bins);
// The extent of the query's shapes in their own spatial reference; S_FALSE when it has none or no shapes.
HRESULT GetQueryClassExtent(Workspace& workspace, const QueryDescription& description, Envelope& extent);

// A query that opens as a table of the workspace under its name.
struct QueryTableName {
  std::string name;  // Qualified, as `Workspace::QualifyName` gives it.
  QueryDescription description;
  PropertySet workspace_name;  // The connection properties of the workspace.
};

// Opens the query as a table, whose object ID is made as `CreateDatabaseView` makes it. The name stays known to the
// workspace, so that copies can open it by name too.
HRESULT OpenQueryTable(Workspace& workspace, const QueryTableName& name, TablePtr& table);

// Has tables of that name read `field` as their object ID where the database names no key: views and materialized
// views. Call it before opening the table.
HRESULT UseObjectIdField(Workspace& workspace, std::string_view table_name, std::string_view field);

}  // namespace zandrel
