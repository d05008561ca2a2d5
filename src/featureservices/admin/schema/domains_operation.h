#pragma once

#include <string>
#include <vector>

#include "featureservices/admin/fs_admin_context.h"

// Changes the domains of fields. `datasets` is [{"dataset", "fieldDomains": [{"field", "domain"}]}], and is checked
// whole, and its tables locked, before anything changes. A domain may serve other services too, so none is deleted
// while a field uses it.
namespace zandrel::FSAdminDomainsOperation {

// A domain whose name is taken by a different one gets a numbered name.
HRESULT AddDomains(const FSAdminContext& context, const JsonArray& datasets, JsonArray& domain_map);

// Refuses a domain that a dataset outside `scope` uses.
HRESULT UpdateDomains(const FSAdminContext& context, const std::vector<std::string>& scope, const JsonArray& datasets);

HRESULT DeleteDomains(const FSAdminContext& context, const JsonArray& datasets);

}  // namespace zandrel::FSAdminDomainsOperation
