#include "handlers/scene/slpk_reader.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

HRESULT SlpkFileReader::Open(const PropertySet& parameters) {
  const Variant* path = parameters.Find("slpkPath");
  if (path == nullptr || !path->IsString()) return Fail(E_FAIL, "The scene layer package is not named.");
  const FileSystemPath file(path->Text());
  if (file.IsEmpty() || !file.IsFile()) return Fail(E_INVALIDARG, "There is no scene layer package '{}'.", file.Text());
  archive_.Close();
  RETURN_IF_FAILED(archive_.Open(file));
  open_ = true;
  return S_OK;
}

int SlpkFileReader::GetFileCount() { return open_ ? static_cast<int>(archive_.Entries().size()) : -1; }

HRESULT SlpkFileReader::ReadFile(int index, std::string& bytes, std::string& name) {
  if (index < 0 || index >= GetFileCount()) return E_INVALIDARG;
  const ZipEntry& entry = archive_.Entries()[static_cast<size_t>(index)];
  if (entry.is_folder) return Fail(E_FAIL, "The entry '{}' is a folder.", entry.name);
  RETURN_IF_FAILED(archive_.Read(entry.name, bytes));
  name = ReplaceAll(entry.name, "/", "\\");
  return S_OK;
}

HRESULT SlpkFileReader::ReadFileByName(std::string_view name, std::string& bytes) {
  if (!open_) return E_UNEXPECTED;
  return archive_.Read(ReplaceAll(name, "\\", "/"), bytes);
}

bool SlpkFileReader::HasFile(std::string_view name) {
  return open_ && archive_.Find(ReplaceAll(name, "\\", "/")) != nullptr;
}

HRESULT SlpkFileReader::Close() {
  archive_.Close();
  open_ = false;
  return S_OK;
}

HRESULT SlpkHttpReader::Open(const PropertySet& parameters) {
  const Variant* path = parameters.Find("httpRangesPath");
  const Variant* url = parameters.Find("packageItemDataUrl");
  if (path == nullptr || url == nullptr || !path->IsString() || !url->IsString()) {
    return Fail(E_FAIL, "The range table or the item's data is not named.");
  }
  http_ranges_path_ = path->Text();
  package_item_data_url_ = url->Text();
  if (http_ranges_path_.empty() || package_item_data_url_.empty()) {
    return Fail(E_FAIL, "The range table or the item's data is not named.");
  }
  if (!FileSystemPath(http_ranges_path_).IsFile()) {
    return Fail(E_INVALIDARG, "There is no range table '{}'.", http_ranges_path_);
  }
  metadata_.SetPath(FileSystemPath(http_ranges_path_));
  metadata_.SetUrl(package_item_data_url_);
  return metadata_.Load();
}

HRESULT SlpkHttpReader::ReadFile(int index, std::string& bytes, std::string& name) {
  if (index < 0 || index >= GetFileCount()) return E_INVALIDARG;
  const HttpRangeEntry& entry = metadata_.Entries()[static_cast<size_t>(index)];
  RETURN_IF_FAILED(metadata_.Read(entry, bytes));
  name = ReplaceAll(entry.name, "/", "\\");
  return S_OK;
}

HRESULT SlpkHttpReader::ReadFileByName(std::string_view name, std::string& bytes) {
  const std::string wanted = ReplaceAll(name, "\\", "/");
  if (wanted.empty()) return Fail(E_FAIL, "An entry without a name cannot be read.");
  const HttpRangeEntry* entry = metadata_.Find(wanted);
  if (entry == nullptr) return Fail(E_FAIL, "The package has no entry '{}'.", wanted);
  return metadata_.Read(*entry, bytes);
}

}  // namespace zandrel
