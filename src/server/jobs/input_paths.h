#pragma once

#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "server/jobs/job_queue.h"

namespace zandrel::server {

struct ServerContext;

// The folders whose files any signed-in user may name: the server's directories and its registered folders.
HRESULT GetUserDataFolders(ServerContext& server, std::vector<FileSystemPath>& folders);

// Refuses a job whose inputs name a file outside `folders`: every text of the inputs, and every text within a JSON
// document among them, that is a path (absolute, "file:" or with a ".." step). E_ACCESSDENIED names the parameter
// (a named input, or "input N" for the Nth by position).
HRESULT CheckInputPaths(const JobOrder& order, const std::vector<FileSystemPath>& folders);

}  // namespace zandrel::server
