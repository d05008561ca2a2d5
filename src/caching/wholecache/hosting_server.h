#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// Connects to the server that runs this tool, in one attempt. A server that does not answer adds an error to
// `messages`.
HRESULT ConnectToHostingServer(IGPMessages* messages, ServerAdmin& admin);

// Stops a service and, when that has succeeded, starts it, so that it reads its cache anew.
HRESULT RestartService(const ServerAdmin& admin, std::string_view name, std::string_view type);

}  // namespace zandrel
