#pragma once

#include <string>

#include "platform/client/http/identity.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The job that a server hands to a process, and who asked for it.
struct ServerRequest {
  std::string job_id;
  std::string user_name;
  AccessToken token;
};

// From here on tools run as the server in the folder `root` would run them, until `SetServerEnvironment` says
// otherwise. A request without a user is made for whoever is signed in to that server's portal, or else for its
// administrator, who is signed in for the purpose. One without a job ID gets a new one.
HRESULT EnterServerEnvironment(const FileSystemPath& root, ServerRequest request = {});

// Replaces the environment's token if `EnterServerEnvironment` made it itself, as a run may outlast it.
bool RenewServerEnvironmentToken();

}  // namespace zandrel
