#pragma once

#include <string>
#include <string_view>

#include "handlers/packages/http_ranges_metadata.h"
#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/zip.h"

namespace zandrel {

// Reads a scene layer package entry by entry. Entry names have "\" between folders; a name that a caller gives may
// also have "/". Every entry comes out as its stored bytes.
class ISlpkReader {
 public:
  virtual ~ISlpkReader() = default;
  virtual HRESULT Open(const PropertySet& parameters) = 0;
  // -1 when the package cannot be read.
  virtual int GetFileCount() = 0;
  // E_INVALIDARG for an index out of range.
  virtual HRESULT ReadFile(int index, std::string& bytes, std::string& name) = 0;
  virtual HRESULT ReadFileByName(std::string_view name, std::string& bytes) = 0;
  virtual bool HasFile(std::string_view name) = 0;
  // Closing twice is harmless.
  virtual HRESULT Close() = 0;
};

// A package file in the work folder: "slpkPath" names it. Every entry read is checked against its checksum.
class SlpkFileReader final : public ISlpkReader {
 public:
  explicit SlpkFileReader(const ServerMsgMgr* messages) : messages_(messages) {}
  ~SlpkFileReader() override { archive_.Close(); }

  HRESULT Open(const PropertySet& parameters) override;
  int GetFileCount() override;
  HRESULT ReadFile(int index, std::string& bytes, std::string& name) override;
  HRESULT ReadFileByName(std::string_view name, std::string& bytes) override;
  bool HasFile(std::string_view name) override;
  HRESULT Close() override;

 private:
  const ServerMsgMgr* messages_;
  ZipReader archive_;
  bool open_ = false;
};

// A package read where it lies, the portal item's data, by range requests: "httpRangesPath" names the package's range
// table and "packageItemDataUrl" the item's data. Nothing is held open between reads.
class SlpkHttpReader final : public ISlpkReader {
 public:
  // `request` must outlive the reader.
  SlpkHttpReader(const ServerMsgMgr* messages, const RestConnection* request)
      : messages_(messages), metadata_(messages, request) {}

  HRESULT Open(const PropertySet& parameters) override;
  int GetFileCount() override { return static_cast<int>(metadata_.Entries().size()); }
  HRESULT ReadFile(int index, std::string& bytes, std::string& name) override;
  HRESULT ReadFileByName(std::string_view name, std::string& bytes) override;
  bool HasFile(std::string_view name) override { return metadata_.Find(ReplaceAll(name, "\\", "/")) != nullptr; }
  HRESULT Close() override { return S_OK; }

 private:
  const ServerMsgMgr* messages_;
  HttpRangesMetadata metadata_;
  std::string http_ranges_path_;
  std::string package_item_data_url_;
};

}  // namespace zandrel
