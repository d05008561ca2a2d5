#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

struct DeflatedFile {
  int64_t size = 0;    // Of the file's bytes.
  uint32_t crc32 = 0;  // Of the file's bytes, as Zip and gzip store it.
};

// Deflates a file (raw Deflate, without a header) at `level` (1 to 9) on up to `threads` threads, and gives the stream
// to `sink` in order, a piece at a time. The file is cut into blocks of 1 MiB, each compressed with the 32 KiB before
// it as its dictionary and ended on a byte, so that the blocks make one stream that any reader inflates as one; that
// costs a few bytes a block, and matches that would reach further back. At most two blocks a thread wait for the sink.
// Level 9 searches at most 256 earlier strings for each match, where zlib's own searches 4,096.
HRESULT DeflateInBlocks(const FileSystemPath& file, int level, int threads,
                        const std::function<HRESULT(std::string_view deflated)>& sink, DeflatedFile& deflated);

}  // namespace zandrel
