#include "handlers/scene/slpk_reader.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

HRESULT SlpkFileReader::Open(const PropertySet& parameters) {
  const Variant* path = parameters.Find("slpkPath");
  if (path == nullptr || !path->IsString()) return Fail(E_FAIL, "The scene layer package is not named.");
  const FileSystemPath file(path->Text());
  if (file.IsEmpty() || !file.IsFile()) return Fail(E_INVALIDARG, "There is no scene layer package '{}'.", file.Text());
  m_archive.Close();
  RETURN_IF_FAILED(m_archive.Open(file));
  m_open = true;
  return S_OK;
}

int SlpkFileReader::GetFileCount() { return m_open ? static_cast<int>(m_archive.Entries().size()) : -1; }

HRESULT SlpkFileReader::ReadFile(int index, std::string& bytes, std::string& name) {
  if (index < 0 || index >= GetFileCount()) return E_INVALIDARG;
  const ZipEntry& entry = m_archive.Entries()[static_cast<size_t>(index)];
  if (entry.is_folder) return Fail(E_FAIL, "The entry '{}' is a folder.", entry.name);
  RETURN_IF_FAILED(m_archive.Read(entry.name, bytes));
  name = ReplaceAll(entry.name, "/", "\\");
  return S_OK;
}

HRESULT SlpkFileReader::ReadFileByName(std::string_view name, std::string& bytes) {
  if (!m_open) return E_UNEXPECTED;
  return m_archive.Read(ReplaceAll(name, "\\", "/"), bytes);
}

bool SlpkFileReader::HasFile(std::string_view name) {
  return m_open && m_archive.Find(ReplaceAll(name, "\\", "/")) != nullptr;
}

HRESULT SlpkFileReader::Close() {
  m_archive.Close();
  m_open = false;
  return S_OK;
}

HRESULT SlpkHttpReader::Open(const PropertySet& parameters) {
  const Variant* path = parameters.Find("httpRangesPath");
  const Variant* url = parameters.Find("packageItemDataUrl");
  if (path == nullptr || url == nullptr || !path->IsString() || !url->IsString()) {
    return Fail(E_FAIL, "The range table or the item's data is not named.");
  }
  m_httpRangesPath = path->Text();
  m_packageItemDataUrl = url->Text();
  if (m_httpRangesPath.empty() || m_packageItemDataUrl.empty()) {
    return Fail(E_FAIL, "The range table or the item's data is not named.");
  }
  if (!FileSystemPath(m_httpRangesPath).IsFile()) {
    return Fail(E_INVALIDARG, "There is no range table '{}'.", m_httpRangesPath);
  }
  m_metadata.SetPath(FileSystemPath(m_httpRangesPath));
  m_metadata.SetUrl(m_packageItemDataUrl);
  return m_metadata.Load();
}

HRESULT SlpkHttpReader::ReadFile(int index, std::string& bytes, std::string& name) {
  if (index < 0 || index >= GetFileCount()) return E_INVALIDARG;
  const HttpRangeEntry& entry = m_metadata.Entries()[static_cast<size_t>(index)];
  RETURN_IF_FAILED(m_metadata.Read(entry, bytes));
  name = ReplaceAll(entry.name, "/", "\\");
  return S_OK;
}

HRESULT SlpkHttpReader::ReadFileByName(std::string_view name, std::string& bytes) {
  const std::string wanted = ReplaceAll(name, "\\", "/");
  if (wanted.empty()) return Fail(E_FAIL, "An entry without a name cannot be read.");
  const HttpRangeEntry* entry = m_metadata.Find(wanted);
  if (entry == nullptr) return Fail(E_FAIL, "The package has no entry '{}'.", wanted);
  return m_metadata.Read(*entry, bytes);
}

}  // namespace zandrel
