/*
 * Moves files between this machine and the server, and builds the transfer of service input
 * folders on top of that. Upload sends a file in one request or, above the given part size,
 * registers an item, sends numbered parts and commits them. SetServiceInput packs a folder into an
 * archive, uploads it and hands the upload's ID to the service; GetServiceInput downloads such an
 * archive and unpacks it. Archives and parts pass through temporary folders.
 */
#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/url.h"

// Files to and from the server: uploads, and the input folders of services.
namespace zandrel {

std::string ServerAdmin::UploadUrl(std::string_view item_id) const {
  return connection_.AdminUrl() + "/uploads/" + EncodeSegment(item_id);
}

// Asks the server afresh instead of using the flag that the connection stored when it was opened.
// A reply without the flag counts as a refusal.
HRESULT ServerAdmin::CheckTakesUploads() const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.AdminUrl(), reply));
  if (reply["isAdministrator"].AsBool().value_or(false)) return S_OK;
  return Fail(E_ACCESSDENIED, "The server {} takes uploads from its administrators only.", connection_.Name().url);
}

HRESULT ServerAdmin::Upload(const FileSystemPath& file, std::string& item_id, int64_t part_size,
                            ITrackCancel* cancel) const {
  if (IsCancelled(cancel)) return Fail(E_ABORT, "The upload of '{}' was cancelled.", file.FileName());
  // Only a file larger than a part is split: with a `part_size` of 10, 10 bytes go in one request
  // and 11 go in parts. A size of 0 or less turns splitting off.
  if (part_size > 0 && file.FileSize() > part_size) return UploadInParts(file, part_size, cancel, item_id);
  MultipartForm form;
  form.AddFilePart("itemFile", file);
  JsonObject reply;
  RETURN_IF_FAILED(
      connection_.Rest().PostMultipart(connection_.AdminUrl() + "/uploads/upload", std::move(form), reply));
  return reply.Require("itemID", item_id);
}

// The steps must run in this order: register yields the ID under which the parts are sent, and
// commit ends the upload. `item_id` is filled from the commit's reply, so it isn't set if an
// earlier step fails.
HRESULT ServerAdmin::UploadInParts(const FileSystemPath& file, int64_t part_size, ITrackCancel* cancel,
                                   std::string& item_id) const {
  JsonObject reply;
  RETURN_IF_FAILED(
      connection_.Rest().Post(connection_.AdminUrl() + "/uploads/register", {{"itemName", file.FileName()}}, reply));
  std::string id;
  RETURN_IF_FAILED(reply.Require("itemID", id));
  HRESULT hr = SendParts(file, part_size, cancel, id);
  if (SUCCEEDED(hr)) hr = connection_.Rest().Post(UploadUrl(id) + "/commit", {}, reply);
  if (SUCCEEDED(hr)) hr = reply.Require("itemID", item_id);
  if (FAILED(hr)) {
    // Keeps the error information of the failure that matters while the unfinished item is
    // deleted, as that request could replace it. The result of the deletion is ignored for the
    // same reason.
    const PreservedErrorInfo preserved;
    IgnoreFailure(DeleteUpload(id));
  }
  return hr;
}

HRESULT ServerAdmin::SendParts(const FileSystemPath& file, int64_t part_size, ITrackCancel* cancel,
                               std::string_view id) const {
  File source;
  RETURN_IF_FAILED(source.Open(file, File::Mode::kRead));
  TempFolder parts;
  RETURN_IF_FAILED(parts.Create());
  // Holds one whole part in memory, so `part_size` also sets the memory that an upload takes.
  std::string buffer(static_cast<size_t>(part_size), '\0');
  // Part numbers start at 1. With full reads, 25 bytes and a `part_size` of 10 give parts 1, 2 and
  // 3 of 10, 10 and 5 bytes; the fourth read returns nothing and ends the loop.
  for (int number = 1;; ++number) {
    size_t count = 0;
    RETURN_IF_FAILED(source.Read(buffer.data(), buffer.size(), count));
    if (count == 0) return S_OK;
    // Tested before each part is sent, so a request under way is finished first. At number 3, two
    // parts have gone, hence `number - 1` in the message.
    if (IsCancelled(cancel)) {
      return Fail(E_ABORT, "The upload of '{}' was cancelled after {} of its parts.", file.FileName(), number - 1);
    }
    // Each round reuses this one file, so a part must have been sent before the next is written.
    const FileSystemPath part = parts.Path() / "part";
    RETURN_IF_FAILED(part.Write(std::string_view(buffer.data(), count)));
    MultipartForm form;
    form.AddValuePart("partNumber", std::to_string(number));
    form.AddFilePart("partFile", part);
    JsonObject reply;
    RETURN_IF_FAILED(connection_.Rest().PostMultipart(UploadUrl(id) + "/uploadPart", std::move(form), reply));
  }
}

HRESULT ServerAdmin::GetUpload(std::string_view item_id, UploadItem& item) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(UploadUrl(item_id), reply));
  item = {std::string(item_id), reply["itemName"].Text(), reply["pathOnServer"].Text()};
  return S_OK;
}

HRESULT ServerAdmin::DownloadUpload(std::string_view item_id, const FileSystemPath& file) const {
  return connection_.Rest().Download(UploadUrl(item_id) + "/download", file);
}

HRESULT ServerAdmin::DeleteUpload(std::string_view item_id) const {
  return connection_.Rest().Post(UploadUrl(item_id) + "/delete");
}

HRESULT ServerAdmin::GetServiceInput(std::string_view name, std::string_view type, const FileSystemPath& folder) const {
  const std::string url = connection_.ServiceAdminUrl(name, type) + "/input";
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(url, reply));
  const std::string input_id = reply["inputs"].Elements()[0].Text();
  if (input_id.empty()) {
    return Fail(E_FILENOTFOUND, "The service '{}' has no input folder on the server.", name);
  }
  TempFolder download;
  RETURN_IF_FAILED(download.Create());
  const FileSystemPath archive = download.Path() / "input.zip";
  RETURN_IF_FAILED(connection_.Rest().Download(fmt::format("{}/{}/download", url, EncodeSegment(input_id)), archive));
  // The target folder is created only after the download has succeeded, so a failed request
  // doesn't leave an empty one behind.
  RETURN_IF_FAILED(folder.CreateDirectories());
  ZipReader zip;
  RETURN_IF_FAILED(zip.Open(archive));
  return zip.ExtractAll(folder);
}

HRESULT ServerAdmin::SetServiceInput(const ServiceConfiguration& configuration, const FileSystemPath& folder) const {
  if (!folder.IsDirectory()) return Fail(E_FILENOTFOUND, "The input folder '{}' does not exist.", folder.Text());
  TempFolder packed;
  RETURN_IF_FAILED(packed.Create());
  const FileSystemPath archive = packed.Path() / "input.zip";
  ZipWriter zip;
  RETURN_IF_FAILED(zip.Open(archive));
  RETURN_IF_FAILED(zip.AddFolder(folder));
  // The archive must be completed before Upload reads it.
  RETURN_IF_FAILED(zip.Commit());
  std::string upload_id;
  RETURN_IF_FAILED(Upload(archive, upload_id));
  return connection_.Rest().Post(connection_.ServiceAdminUrl(configuration.Name(), configuration.Type()) + "/input",
                                 {{"uploadId", upload_id}, {"service", configuration.Json().ToString()}});
}

// The server keeps the input folder under the service's ID: what follows that is the place within the copy.
HRESULT ServerAdmin::InputCopyPath(const ServiceConfiguration& configuration, std::string_view server_path,
                                   const FileSystemPath& copy, FileSystemPath& path) {
  const std::string id = configuration.Property("serviceId");
  // The slashes on both sides keep the ID "ab" from matching a folder "abc". An empty ID is ruled
  // out first, as it would search for "//".
  const size_t at = id.empty() ? std::string_view::npos : server_path.find("/" + id + "/");
  if (at == std::string_view::npos) {
    return Fail(E_FAIL, "The file '{}' lies outside the input folder of the service '{}'.", server_path,
                configuration.Name());
  }
  // Skips the ID and its two slashes. For the ID "a1b2" and "/srv/input/a1b2/roads/in.csv", `at`
  // is 10 and the rest starts at 10 + 4 + 2 = 16, which gives "roads/in.csv" below `copy`.
  return copy.Descendant(server_path.substr(at + id.size() + 2), path);
}

}  // namespace zandrel
