#pragma once

#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The decompressed content of a gzip file. E_FAIL for one that is damaged, cut off or not compressed at all.
HRESULT ReadGzipFile(const FileSystemPath& path, std::string& content);

// The same for gzip data in memory.
HRESULT GunzipText(std::string_view compressed, std::string& content);

// The same for gzip or zlib data (the header tells which), through the caller's output window, which may be reused
// for many calls. Data that are damaged or cut off, and a round in which zlib makes no progress, are E_FAIL.
HRESULT InflateThroughWindow(std::string_view compressed, unsigned char* window, size_t window_size,
                             std::string& content);

// Writes `content` compressed into a new gzip file at `path`, replacing one that is there. The file takes the name only
// once it is whole: a write that fails, or a process that dies, leaves what was there before.
HRESULT WriteGzipFile(const FileSystemPath& path, std::string_view content);

}  // namespace zandrel
