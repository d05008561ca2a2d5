#pragma once

#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"

// What the caching tools ask of a cached service's configuration, and change in it.
namespace zandrel::ZandrelHelper {

// Whether the document that a service's administrative resource names is on this machine. An image service always
// counts as having it. When the resource names none, `error` says so.
bool CheckServiceFileExists(const JsonObject& service, std::string& error);

// Stores a changed configuration. The service is stopped for the update and started after it, unless `keep_running`;
// one whose update fails stays stopped. A failure is E_FAIL, with an error in `messages`.
HRESULT ApplyServiceConfiguration(const ServerAdmin& admin, const ServiceConfiguration& configuration,
                                  IGPMessages& messages, bool keep_running);

// Records "minLOD" and "maxLOD" in a service's configuration in that way, unless they are there already.
HRESULT UpdateServiceMinMaxLOD(const ServerAdmin& admin, std::string_view name, std::string_view type, int min_level,
                               int max_level, IGPMessages& messages, bool keep_running);

// Whether a service's new cache goes to the managed tile store.
bool UsesManagedTileStore(bool is_hosted_service, const DataStoreItem& store);

}  // namespace zandrel::ZandrelHelper
