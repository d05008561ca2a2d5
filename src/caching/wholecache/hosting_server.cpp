#include "caching/wholecache/hosting_server.h"

#include "module/hosting/admin_connection.h"
#include "module/hosting/server_objects.h"

namespace zandrel {

HRESULT ConnectToHostingServer(IGPMessages* messages, ServerAdmin& admin) {
  ServerConnectionName name;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerConnection(name));
  ServerConnection server;
  if (const HRESULT hr = ZandrelHelper::GetServerObjectManager(name, server); FAILED(hr)) {
    if (messages) messages->AddError(Message::kCachingServiceUnavailable);
    return hr;
  }
  admin = ServerAdmin(server);
  return S_OK;
}

HRESULT RestartService(const ServerAdmin& admin, std::string_view name, std::string_view type) {
  RETURN_IF_FAILED(admin.StopConfiguration(name, type));
  return admin.StartConfiguration(name, type);
}

}  // namespace zandrel
