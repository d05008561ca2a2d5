#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

// Where a published service is administered.
namespace zandrel::PortalUtils {

// ".../rest/services/Roads/FeatureServer" gives ".../rest/admin/services/Roads/FeatureServer".
HRESULT MakeAdminServiceUrl(std::string_view service_url, std::string& admin_url);

}  // namespace zandrel::PortalUtils
