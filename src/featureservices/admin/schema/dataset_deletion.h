#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Deletes a dataset with its history and attachments. One that is in use, or in a replica, is left untouched.
// The two differ only in a message; either deletes both kinds.
namespace zandrel {

HRESULT DeleteFeatureClass(const FSAdminContext& context, std::string_view name);
HRESULT DeleteTable(const FSAdminContext& context, std::string_view name);

}  // namespace zandrel
