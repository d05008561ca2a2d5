#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Creates a dataset with the fields, domains, indexes and capabilities that the request asks for. The result tells the
// names that were chosen on the way. When a step after the creation itself fails, the dataset stays as far as it got.
namespace zandrel {

HRESULT AddFeatureClass(const FSAdminContext& context, const JsonObject& request, JsonObject& result);
HRESULT AddTable(const FSAdminContext& context, const JsonObject& request, JsonObject& result);

}  // namespace zandrel
