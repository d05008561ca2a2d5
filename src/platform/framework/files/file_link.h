#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A second name for a file that is no longer written to: a hard link, or a copy where the file system cannot link.
// Fails when the target exists.
HRESULT LinkOrCopyFile(const FileSystemPath& source, const FileSystemPath& target);

}  // namespace zandrel
