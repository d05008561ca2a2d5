#pragma once

#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// Loads a map service of a server on this machine into this process, for work on its live maps. Fails for a service
// that is stopped. The properties of `map_server` are those of the service.
HRESULT CreateServerContext(const ServerAdmin& admin, std::string_view service, MapServer& map_server);

}  // namespace zandrel
