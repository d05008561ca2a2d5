#include "server/admin/upload_store.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kUpload = "upload";

}  // namespace

HRESULT UploadStore::Add(const UploadedFile& file, Upload& upload) {
  const std::string id = "i" + NewRecordId();
  RETURN_IF_FAILED(KeepUploadedFile(file, site_.UploadsFolder(), id));
  RETURN_IF_FAILED(records_.Put(kUpload, id, {{"id", id}, {"name", file.name}}));
  return Find(id, upload);
}

HRESULT UploadStore::Find(std::string_view id, Upload& upload) {
  JsonObject record;
  RETURN_IF_FAILED(records_.Get(kUpload, id, record));
  upload.id = record["id"].Text();
  upload.file = site_.UploadsFolder() / upload.id / record["name"].Text();
  return S_OK;
}

HRESULT UploadStore::Delete(std::string_view id) {
  Upload upload;
  RETURN_IF_FAILED(Find(id, upload));
  RETURN_IF_FAILED(records_.Erase(kUpload, id));
  return upload.file.Parent().DeleteTree();
}

}  // namespace zandrel::server
