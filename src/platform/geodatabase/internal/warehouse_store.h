#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/field.h"

namespace zandrel {

// What a PostgreSQL store offers beyond tables: statements run as they are, and tables over queries.
class WarehouseStore {
 public:
  virtual ~WarehouseStore() = default;

  // A statement that gives no rows.
  virtual HRESULT Execute(std::string_view statement) = 0;
  // The rows of a query, each value as text; a null is an empty text.
  virtual HRESULT Select(std::string_view query, std::vector<std::vector<std::string>>& rows) = 0;
  // The columns of a query, the shape among them, and for each the SQL type (kSqlTypeNumeric or 0).
  virtual HRESULT DescribeColumns(std::string_view query, Fields& fields, std::vector<int>& sql_types) = 0;
  // Tables of that stored name read the query, with `oid_column` as their object ID.
  virtual void AddQueryTable(std::string name, std::string query, std::string oid_column, DatasetType type) = 0;
  // Tables of that stored name, where the database names no key, read `column` as their object ID.
  virtual void SetObjectIdColumn(std::string name, std::string column) = 0;
};

}  // namespace zandrel
