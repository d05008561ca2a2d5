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
  HRESULT Find(std::string_view id, Upload& upload);
  HRESULT Delete(std::string_view id);

 private:
  const ServerSite& site_;
  RecordStore& records_;
};

}  // namespace zandrel::server
