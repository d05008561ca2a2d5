#pragma once

#include <string_view>

#include "platform/client/admin/remote_service.h"
#include "platform/client/admin/server_admin.h"

// Small questions to a server. The URLs of a service come from `ServerConnection::ServiceRestUrl` and
// `ServiceAdminUrl`.
namespace zandrel::ZandrelHelper {

// True when there is no connection, or it carries nobody who could administer the server.
bool IsConnectionFlagZero(const ServerConnectionName& name);

// Opens the connection, in one attempt. E_POINTER for an empty name.
HRESULT GetServerObjectManager(const ServerConnectionName& name, ServerConnection& server);

// E_FAIL for a connection that is not open.
HRESULT GetServerObject(const ServerConnection& server, std::string_view name, std::string_view type,
                        RemoteService& service);

// Whether the server is recent enough for the second compact cache format: judged by its own version, or by that of
// the portal at `portal_url`.
enum class VersionOf { kServer, kPortal };
bool IsServerAtLeast(const ServerConnection& server, std::string_view portal_url, VersionOf version_of);

// A folder whose name differs only in case counts as present.
HRESULT CreateFolderIfNotPresent(const ServerAdmin& admin, std::string_view folder);

bool IsKnownServiceType(std::string_view type);

}  // namespace zandrel::ZandrelHelper
