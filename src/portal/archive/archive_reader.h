#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "portal/archive/archive_base.h"

namespace zandrel::kelmSevenZip {

struct InputArchive;

// Reads 7z and Zip archives, told apart by their first bytes. Item names are given with either slash and in any case,
// and come back with "/". Every failure is E_FAIL with a description, but for E_INVALIDARG on an empty path. A damaged
// or encrypted item fails its extraction and leaves no file, and nothing is ever written outside the target folder.
// A symbolic link is refused, and an extraction that would take one writes nothing. Files are unpacked with mode 0600
// and the folders made for them with 0700, whatever the archive says.
class C7ZipReader : public C7ZipBase {
 public:
  C7ZipReader();
  ~C7ZipReader();

  HRESULT OpenArchive(const FileSystemPath& path);
  void Close();

  // Opens the archive anew, so it also works after `Close`.
  HRESULT GetItemCount(uint32_t& count) const;

  // The index of the first such item; -1 when there is none, or no archive is open.
  int FindItem(std::string_view name) const;
  bool HasItem(std::string_view name) const { return FindItem(name) >= 0; }
  std::vector<std::string> ListItems() const;

  static bool IsPathInsideFolder(std::string_view name, const FileSystemPath& folder);

  // An item keeps its path below `folder`, which is made when it is missing; its parent must exist.
  HRESULT ExtractItem(std::string_view name, const FileSystemPath& folder);
  // Writes nothing if any item would leave the folder, or the archive's table goes past the user's `ArchiveLimits`;
  // the bytes that are unpacked are held to them in every extraction.
  HRESULT ExtractAll(const FileSystemPath& folder);
  // The items whose names `wanted` takes, held to the same checks as ExtractAll, in one pass through the archive.
  HRESULT ExtractItems(const std::function<bool(const std::string& name)>& wanted, const FileSystemPath& folder);

  HRESULT ExtractItemToMemory(std::string_view name, std::string& content);
  // `name` stays as it is for an empty item.
  HRESULT ExtractIndexToMemory(uint32_t index, std::string& content, std::string& name);

 private:
  HRESULT CheckOpen() const;
  HRESULT CheckInside(std::string_view name, const FileSystemPath& folder) const;
  HRESULT CheckNotLink(uint32_t index) const;
  HRESULT RequireItem(std::string_view name, uint32_t& index) const;

  std::unique_ptr<InputArchive> archive_;
  std::vector<std::wstring> comparable_names_;
};

}  // namespace zandrel::kelmSevenZip
