#include "featureservices/admin/schema/indexes_operation.h"

#include <algorithm>

#include "featureservices/hosteddata/definitions.h"
#include "platform/framework/text/text.h"

namespace zandrel::FSAdminIndexesOperation {

HRESULT AddIndexes(const FSAdminContext& context, Table& table, const JsonArray& definitions) {
  RETURN_IF_FAILED(context.Explain(CheckIndexDefinitions(table, definitions), "ERROR: Wrong index definitions."));
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.LockSchema(table, lock));
  return context.Explain(AddIndexesFromJson(table, definitions), "ERROR: Index creation failed.");
}

HRESULT DeleteIndexes(const FSAdminContext& context, Table& table, const JsonArray& names) {
  std::vector<Index> indexes;
  if (FAILED(table.GetIndexes(indexes)) || names.IsEmpty()) {
    return context.Refuse(E_FAIL, "ERROR: Wrong input parameters.");
  }
  const auto named = [](const JsonValue& name) {
    return [text = name.Text()](const Index& index) { return EqualsNoCase(index.name, text); };
  };
  for (const JsonValue& name : names) {
    if (std::ranges::none_of(indexes, named(name))) return context.Refuse(E_FAIL, "ERROR: Index name not found.");
  }

  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.LockSchema(table, lock));
  for (const JsonValue& name : names) {
    const bool listed_before = std::erase_if(indexes, named(name)) == 0;
    RETURN_IF_FAILED(
        context.Explain(listed_before ? E_FAIL : table.DeleteIndex(name.Text()), "ERROR: Operation failed."));
  }
  return S_OK;
}

HRESULT RebuildSpatialIndex(const FSAdminContext& context, Table& table) {
  std::vector<Index> indexes;
  RETURN_IF_FAILED(table.GetIndexes(indexes));
  const auto is_spatial = [&](const Index& index) {
    return std::ranges::count(index.fields, table.GetFields()[table.ShapeIndex()].name) > 0;
  };
  if (!table.IsFeatureClass() || std::ranges::none_of(indexes, is_spatial)) {
    return context.Refuse(E_FAIL, "ERROR: Spatial index not found.");
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.LockSchema(table, lock));
  return context.Check(table.RebuildSpatialIndex(), "ERROR: Rebuild spatial index operation failed.");
}

}  // namespace zandrel::FSAdminIndexesOperation
