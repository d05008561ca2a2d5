#pragma once

#include <string>
#include <string_view>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/zip.h"

namespace zandrel {

// Writes a package: a Zip archive whose entries are all stored, so that a reader can fetch each by its byte range.
class PackageWriter {
 public:
  explicit PackageWriter(ITrackCancel* cancel) : cancel_(cancel) {}

  HRESULT Open(const FileSystemPath& package) { return zip_.Open(package); }
  HRESULT AddText(std::string_view name, std::string_view text) { return zip_.Add(name, text, ZipMethod::kStored); }
  // Both succeed when there is nothing to add. E_ABORT on a cancel.
  HRESULT AddFile(std::string_view name, const FileSystemPath& file);
  HRESULT AddFolder(const std::string& name, const FileSystemPath& folder);
  HRESULT Commit() { return zip_.Commit(); }

 private:
  ZipWriter zip_;
  ITrackCancel* cancel_;
};

}  // namespace zandrel
