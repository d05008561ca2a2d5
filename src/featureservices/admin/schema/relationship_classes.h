#pragma once

#include <string>

#include "featureservices/admin/fs_admin_context.h"

namespace zandrel {

// With `use_existing_table`, the table called `name` becomes the class's own. The result lists the fields of that
// table under "fieldDefinitions", and is empty for a class without one.
HRESULT CreateRelationshipClassOperation(const FSAdminContext& context, bool use_existing_table,
                                         const std::string& name, const JsonObject& definition, JsonObject& result);

// Finds the one class between two datasets by its keys. The destination's keys are given exactly when it has a table.
HRESULT FindRelationshipClassByKeys(const FSAdminContext& context, const JsonObject& keys, std::string& name);

HRESULT DeleteRelationshipClassOperation(const FSAdminContext& context, const std::string& name);

}  // namespace zandrel
