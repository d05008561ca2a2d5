#pragma once

#include "server/http/request.h"
#include "server/state/record_store.h"
#include "server/state/server_site.h"

namespace zandrel::server {

struct Upload {
  std::string id;
  FileSystemPath file;
};

// Files that administrators have sent. Each lies, under its own name, in a folder that is named by its ID.
class UploadStore {
 public:
  UploadStore(const ServerSite& site, RecordStore& records) : site_(site), records_(records) {}

  HRESULT Add(const UploadedFile& file, Upload& upload);
  // An upload in parts: registered under the file's name, sent part by part in any order, and joined by `Commit` in
  // the order of the parts' numbers, which must run from 1 without a gap. Until then `Find` does not see it.
  HRESULT Register(std::string_view file_name, Upload& upload);
  HRESULT AddPart(std::string_view id, std::string_view part_number, const UploadedFile& part);
  HRESULT Commit(std::string_view id, Upload& upload);
  HRESULT Find(std::string_view id, Upload& upload);
  HRESULT Delete(std::string_view id);

 private:
  HRESULT FindRecord(std::string_view id, JsonObject& record, FileSystemPath& folder);
  // Deletes the folder of the upload `id`, and gives `failure`.
  HRESULT Undo(const std::string& id, HRESULT failure) const;

  const ServerSite& site_;
  RecordStore& records_;
};

}  // namespace zandrel::server
