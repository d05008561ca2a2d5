#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Several feature classes and tables in one request, which lists them under "datasets".
namespace zandrel::FSAdminDatasetsOperation {

// The request's "datasetsInScope" and "enableSync" hold for every element. When one fails, those before it are deleted
// again. The result has each element's own under "datasets".
HRESULT CreateDatasets(const FSAdminContext& context, const JsonObject& request, JsonObject& result);

// Goes on after a failure, and returns the last.
HRESULT DeleteDatasets(const FSAdminContext& context, const JsonObject& request);

}  // namespace zandrel::FSAdminDatasetsOperation
