#pragma once

#include <string>
#include <string_view>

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
// otherwise: a database named by its data store ID is found through that server too. A request without a user is made
// for whoever is signed in to that server's portal, or else for its administrator, who is signed in for the purpose; a
// server that does not answer then leaves the administrator without a token until it does. One without a job ID gets
// a new one.
HRESULT EnterServerEnvironment(const FileSystemPath& root, ServerRequest request = {});

// Asks the server in the folder `server_root` what the data store ID `item_id` stands for. E_FILENOTFOUND when it
// registers no such database.
HRESULT ResolveDataStoreThroughServer(const FileSystemPath& server_root, std::string_view item_id,
                                      std::string& connection_string);

// Replaces the environment's token if `EnterServerEnvironment` made it itself, as a run may outlast it.
bool RenewServerEnvironmentToken();

}  // namespace zandrel
