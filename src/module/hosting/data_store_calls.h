#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::ZandrelHelper {

// Both ask the primary machine of the server's managed data store, on behalf of the request that the server is running.
HRESULT ConfigureNoSqlDBReplication(const ServerAdmin& admin, std::string_view database);
HRESULT PrepareNoSqlDB(const ServerAdmin& admin, IGPMessages* messages);

// Appends the paths of the server's cache directories, in the server's order.
HRESULT GetCacheDirectoryPath(const ServerConnection& server, std::vector<std::string>& paths);

}  // namespace zandrel::ZandrelHelper
