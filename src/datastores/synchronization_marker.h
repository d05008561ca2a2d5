#pragma once

#include <string_view>

#include "platform/client/admin/server_admin.h"

namespace zandrel {

// Refreshes an image service: an empty "_tvx_synchronization" in its folder of the server's output directory tells the
// server that its data changed, and the server is then asked to refresh it. `admin` receives the connection to the
// server that runs the tool, and keeps it. Fails before the wait when the service has no output directory or the
// marker cannot be made, so that no refresh is reported that the server was never told of.
HRESULT WriteSynchronizationMarker(ServerAdmin& admin, std::string_view name, std::string_view type,
                                   std::string_view folder);

}  // namespace zandrel
