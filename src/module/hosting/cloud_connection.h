#pragma once

#include <memory>
#include <string_view>

#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel::ZandrelHelper {

// Opens the store of a cache directory, and logs a failure. `managed_in_tarrowind` says that it is the containerised
// server's own store, which a process beside that server reaches through its own machine.
HRESULT ConnectToCloudStore(std::string_view cache_directory, bool managed_in_tarrowind, const ServerLogger& log,
                            std::shared_ptr<CloudStore>& store);

}  // namespace zandrel::ZandrelHelper
