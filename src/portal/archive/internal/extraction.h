#pragma once

#include <optional>
#include <string>
#include <vector>

#include "portal/archive/internal/input_archive.h"

// A damaged or encrypted item is E_FAIL and leaves no file. Sound items that were written stay.
namespace zandrel::kelmSevenZip {

// One item, or without an index all of them. A leading slash is dropped from an item's path, a link becomes a plain
// file, and an item that would leave the folder stops the extraction.
HRESULT ExtractToFolder(const InputArchive& archive, const FileSystemPath& archive_path, std::optional<uint32_t> index,
                        const FileSystemPath& folder);

// The items of these indices, in ascending order, in one pass through the archive: in a solid archive each item is
// unpacked once, where one extraction for each item would unpack all that lie before it again and again.
HRESULT ExtractIndicesToFolder(const InputArchive& archive, const FileSystemPath& archive_path,
                               const std::vector<uint32_t>& indices, const FileSystemPath& folder);

HRESULT ExtractToMemory(const InputArchive& archive, const FileSystemPath& archive_path, uint32_t index,
                        std::string& content);

}  // namespace zandrel::kelmSevenZip
