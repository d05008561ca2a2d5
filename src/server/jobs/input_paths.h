#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "server/jobs/job_queue.h"

namespace zandrel::server {

struct Caller;
struct ServerContext;

// The folders whose files a signed-in user may name: the server's directories and its registered folders, but for
// what is another user's there.
struct UserDataFolders {
  std::vector<FileSystemPath> open;
  // True for a path that is another user's to name, whatever folder it is in. None: nothing is. The path is resolved:
  // absolute, with its links followed and without "." or ".." steps.
  std::function<bool(const FileSystemPath& path)> is_others;
};

// For `caller`: another user's job folders and everything else of the jobs directory but the caller's own job folders,
// the raster stores of other users, which hold the cells of their private image services, what tools wrote into the
// output directory under made-up GUID names, whose owner is not known, and the cache, output and input folders of
// each service that the caller may not read (where one service's folder holds another's, the inner one's service
// decides). User names are compared without case, as the names of folders on disk are. Paths are taken where their
// links lead.
HRESULT GetUserDataFolders(ServerContext& server, const Caller& caller, UserDataFolders& folders);

// Whether the steps below the jobs directory lead into a folder of a job of `user`: "<service>_gpserver/<job>/...".
bool IsJobFolderOf(ServerContext& server, const std::vector<std::string>& steps, const std::string& user);

// Refuses a job whose inputs name a file outside the open folders, or another user's: every text of the inputs, every
// text within a JSON or XML document among them, and every text of a JSON or XML file that they name, that is a path
// (absolute, "file:", relative to a file in the server's folder, or with a ".." step). A task list or task that a
// tool would read from a file named by its input is put into the order in place of the file's path, so that the tool
// reads what was checked: the file is read once, from the open file, which must lie where a name may lead, and one
// that holds neither JSON nor XML is refused (E_INVALIDARG). E_ACCESSDENIED names the parameter (a named input, or
// "input N" for the Nth by position).
// The disk is looked at once for each folder that the texts lead into, and for each entry that they name.
HRESULT CheckInputPaths(JobOrder& order, const UserDataFolders& folders);

}  // namespace zandrel::server
