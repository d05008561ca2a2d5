#pragma once

#include <string_view>

#include "platform/client/http/rest_connection.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Copies a folder that a server lists at `url`, with all below it, into `folder`, whose parent must exist. Files of the
// same name are replaced. The first failure ends the copy and leaves what has arrived; a listing that is incomplete, or
// has a name that could lead elsewhere, is E_FAIL. The server lists only for an administrator, so pass the `Rest()` of
// the connection that ran the job.
HRESULT DownloadServerDirectory(const RestConnection& rest, std::string_view url, const FileSystemPath& folder);

}  // namespace zandrel
