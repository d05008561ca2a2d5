/*
 * Connects a tool to the server that it runs in, and restarts a service through such a connection.
 * ConnectToHostingServer replaces the caller's `admin` only when both of its steps have succeeded,
 * and RestartService expects one that is already connected.
 */
#include "caching/wholecache/hosting_server.h"

#include "module/hosting/admin_connection.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"

namespace zandrel {

HRESULT ConnectToHostingServer(IGPMessages* messages, ServerAdmin& admin) {
  ServerConnectionName name;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerConnection(name));
  ServerConnection server;
  // Only this step adds a message, and `messages` may be null. A failure to get the name above
  // returns its code alone.
  if (const HRESULT hr = ZandrelHelper::GetServerObjectManager(name, server); FAILED(hr)) {
    if (messages) messages->AddError(Message::kCachingServiceUnavailable);
    return hr;
  }
  admin = ServerAdmin(server);
  return S_OK;
}

// A service that is left stopped serves nothing, so its start is tried again as a busy service's job would be.
HRESULT RestartService(const ServerAdmin& admin, std::string_view name, std::string_view type) {
  constexpr int kStartAttempts = 5;
  constexpr Duration kStartPause{500};
  RETURN_IF_FAILED(admin.StopConfiguration(name, type));
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    hr = admin.StartConfiguration(name, type);
    if (SUCCEEDED(hr)) {
      // An earlier attempt may have left its error info behind, which must not go out with a start
      // that succeeded after all.
      ClearErrorInfo();
      return S_OK;
    }
    Sleep(kStartPause);
  }
  return Fail(hr,
              "The service '{}.{}' was stopped to take up its changed cache, and cannot be started again. Start it. {}",
              name, type, DescribeFailure(hr));
}

}  // namespace zandrel
