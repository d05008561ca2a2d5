#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Changes a table's indexes. Each checks its whole request before it takes the exclusive schema lock.
namespace zandrel::FSAdminIndexesOperation {

HRESULT AddIndexes(const FSAdminContext& context, Table& table, const JsonArray& definitions);
HRESULT DeleteIndexes(const FSAdminContext& context, Table& table, const JsonArray& names);
HRESULT RebuildSpatialIndex(const FSAdminContext& context, Table& table);

}  // namespace zandrel::FSAdminIndexesOperation
