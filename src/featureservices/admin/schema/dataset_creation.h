#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Creates a dataset with the fields, domains, indexes and capabilities that the request asks for. The result tells the
// names that were chosen on the way. After a failure, the dataset and its new domains are deleted again.
namespace zandrel {

HRESULT AddFeatureClass(const FSAdminContext& context, const JsonObject& request, JsonObject& result);
HRESULT AddTable(const FSAdminContext& context, const JsonObject& request, JsonObject& result);

}  // namespace zandrel
