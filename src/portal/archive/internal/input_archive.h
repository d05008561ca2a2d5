#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/archive/internal/codec.h"

namespace zandrel::kelmSevenZip {

struct ArchiveEntry {
  std::optional<std::string> path;  // With "/". An item need not have one.
  bool is_directory = false;
  bool is_link = false;  // Its bytes are where the link leads.
  uint32_t attributes = 0;
  uint64_t size = 0;  // Unpacked, as the table declares it.
  std::optional<timespec> modified;
};

// An archive that the codec has opened, with its list of items.
struct InputArchive {
  ComPtr<IInArchive> handler;
  std::vector<ArchiveEntry> entries;
};

// E_FAIL also when the list of items is encrypted or damaged, or the file is cut off.
HRESULT OpenInputArchive(const Codec& codec, const GUID& format, const FileSystemPath& path, InputArchive& archive);

// Equal for two item names that differ only in case or in the kind of slash.
std::wstring ComparableName(std::string_view name);

// The way from `folder` down to `path`, judged by the names alone; nothing when the path does not lie within it.
std::optional<std::string> PathBelow(const FileSystemPath& path, const FileSystemPath& folder);

}  // namespace zandrel::kelmSevenZip
