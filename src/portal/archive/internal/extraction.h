#pragma once

#include <optional>
#include <string>

#include "portal/archive/internal/input_archive.h"

// A damaged or encrypted item is E_FAIL and leaves no file. Sound items that were written stay.
namespace zandrel::kelmSevenZip {

// One item, or without an index all of them. A leading slash is dropped from an item's path, a link becomes a plain
// file, and an item that would leave the folder stops the extraction.
HRESULT ExtractToFolder(const InputArchive& archive, const FileSystemPath& archive_path, std::optional<uint32_t> index,
                        const FileSystemPath& folder);

HRESULT ExtractToMemory(const InputArchive& archive, const FileSystemPath& archive_path, uint32_t index,
                        std::string& content);

}  // namespace zandrel::kelmSevenZip
