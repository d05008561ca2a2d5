#pragma once

#include <string_view>

#include "platform/client/admin/server_admin.h"

namespace zandrel::ServiceUtilities {

// The privilege of a portal's user that lets a geoprocessing service be published on the portal's servers.
inline constexpr std::string_view kPublishGPServicesPrivilege = "publishGPServices";

// Whether `user_name`, signed in at the server `url` through its portal, may publish a geoprocessing service there. The
// portal that owns the server of `admin` decides by the privileges of its signed-in user. A portal that cannot be
// asked, or that is signed in as another user, grants nothing.
bool CanShareGPServer(const ServerAdmin& admin, std::string_view url, std::string_view user_name);

}  // namespace zandrel::ServiceUtilities
