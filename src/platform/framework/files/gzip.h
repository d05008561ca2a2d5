#pragma once

#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The decompressed content of a gzip file. E_FAIL for one that is damaged, cut off or not compressed at all.
HRESULT ReadGzipFile(const FileSystemPath& path, std::string& content);

}  // namespace zandrel
