#pragma once

#include <string>
#include <string_view>

#include "featureservices/admin/fs_admin_context.h"

namespace zandrel {

// Checks that the request has what the operation needs, and runs it. The keyword matches in any case. `response` is
// JSON, or stays empty where the operation has nothing to say.
HRESULT RunAdminRequest(const FSAdminContext& context, std::string_view operation, const JsonObject& request,
                        std::string& response);

// Refuses a request that lacks the member `name`, with E_FAIL.
HRESULT ReportMissingProperty(IGPMessages& messages, std::string_view name);

}  // namespace zandrel
