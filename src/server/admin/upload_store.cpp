/*
 * Keeps each upload as a record and a folder that share an ID. A whole file is stored in one step
 * by `Add`, while a file in parts goes through `Register`, `AddPart` for each part and `Commit`,
 * its parts lying in a subfolder until they are joined. The `inParts` flag of the record tells the
 * two states apart: parts are taken only while it is set, and `Find` answers only when it is not.
 */
#include "server/admin/upload_store.h"

#include <algorithm>

#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kUpload = "upload";
constexpr std::string_view kPartsFolder = "parts";

// "1" to "9999"; a part's file is named by its number.
HRESULT ParsePartNumber(std::string_view text, int& number) {
  const std::optional<int> parsed = ParseInteger(text);
  if (!parsed || *parsed < 1 || *parsed > 9999) return Fail(E_INVALIDARG, "'{}' is not a part number.", text);
  number = *parsed;
  return S_OK;
}

}  // namespace

// What an upload that is refused made of its folder goes again, so that no folder stays that no record names.
HRESULT UploadStore::Undo(const std::string& id, HRESULT failure) const {
  // The result of the deletion is dropped: the caller gets the failure that led here, not one from
  // clearing up.
  const PreservedErrorInfo preserved;
  IgnoreFailure((site_.UploadsFolder() / id).DeleteTree());
  return failure;
}

HRESULT UploadStore::Add(const UploadedFile& file, Upload& upload) {
  const std::string id = "i" + NewRecordId();
  if (const HRESULT hr = KeepUploadedFile(file, site_.UploadsFolder(), id); FAILED(hr)) return Undo(id, hr);
  // No `inParts` is written, and a missing flag reads as false, so `Find` gives this upload out at
  // once.
  if (const HRESULT hr = records_.Put(kUpload, id, {{"id", id}, {"name", file.name}}); FAILED(hr)) {
    return Undo(id, hr);
  }
  return Find(id, upload);
}

HRESULT UploadStore::Register(std::string_view file_name, Upload& upload) {
  if (!FileSystemPath::IsPlainName(file_name)) return Fail(E_INVALIDARG, "'{}' is not a file name.", file_name);
  const std::string id = "i" + NewRecordId();
  if (const HRESULT hr = (site_.UploadsFolder() / id / kPartsFolder).CreateDirectories(); FAILED(hr)) {
    return Undo(id, hr);
  }
  if (const HRESULT hr = records_.Put(kUpload, id, {{"id", id}, {"name", file_name}, {"inParts", true}}); FAILED(hr)) {
    return Undo(id, hr);
  }
  // Filled in here because `Find` refuses an upload in parts. `Commit` will write the file at this
  // path.
  upload = {id, site_.UploadsFolder() / id / std::string(file_name)};
  return S_OK;
}

HRESULT UploadStore::FindRecord(std::string_view id, JsonObject& record, FileSystemPath& folder) {
  RETURN_IF_FAILED(records_.Get(kUpload, id, record));
  // Built from the ID in the record once the lookup has succeeded, so a text that matches no
  // record never becomes a path.
  folder = site_.UploadsFolder() / record["id"].Text();
  return S_OK;
}

HRESULT UploadStore::AddPart(std::string_view id, std::string_view part_number, const UploadedFile& part) {
  int number = 0;
  JsonObject record;
  FileSystemPath folder;
  RETURN_IF_FAILED(ParsePartNumber(part_number, number));
  RETURN_IF_FAILED(FindRecord(id, record, folder));
  if (!record["inParts"].AsBool().value_or(false)) return Fail(E_INVALIDARG, "The upload '{}' is committed.", id);
  // A part that is sent again replaces the earlier one.
  return part.path.MoveTo(folder / kPartsFolder / std::to_string(number), FileSystemPath::IfExists::kReplace);
}

HRESULT UploadStore::Commit(std::string_view id, Upload& upload) {
  JsonObject record;
  FileSystemPath folder;
  RETURN_IF_FAILED(FindRecord(id, record, folder));
  if (!record["inParts"].AsBool().value_or(false)) return Fail(E_INVALIDARG, "The upload '{}' is committed.", id);
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED((folder / kPartsFolder).List(entries));
  std::vector<int> numbers;
  for (const FileSystemPath& entry : entries) {
    int number = 0;
    RETURN_IF_FAILED(ParsePartNumber(entry.FileName(), number));
    numbers.push_back(number);
  }
  // Sorted as numbers, so part 10 follows part 9. With parts 1, 2 and 4 the loop below finds 4 at
  // index 2, where 3 is due, and reports part 3 as missing. An empty list would pass that loop,
  // hence the check before it.
  std::sort(numbers.begin(), numbers.end());
  if (numbers.empty()) return Fail(E_INVALIDARG, "The upload '{}' has no part.", id);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != static_cast<int>(i) + 1) {
      return Fail(E_INVALIDARG, "Part {} of the upload '{}' is missing.", i + 1, id);
    }
  }
  ReplacementFile joined;
  RETURN_IF_FAILED(joined.Open(folder / record["name"].Text()));
  for (const int number : numbers) {
    std::string content;  // A part is at most what a client sends in one request.
    RETURN_IF_FAILED((folder / kPartsFolder / std::to_string(number)).Read(content));
    RETURN_IF_FAILED(joined.Contents().Write(content));
  }
  // The parts go only after the joined file is committed, and the flag is cleared last: a failure
  // before that leaves an upload that `Find` still refuses.
  RETURN_IF_FAILED(joined.Commit());
  RETURN_IF_FAILED((folder / kPartsFolder).DeleteTree());
  record.Set("inParts", false);
  RETURN_IF_FAILED(records_.Put(kUpload, id, record));
  return Find(id, upload);
}

HRESULT UploadStore::Find(std::string_view id, Upload& upload) {
  JsonObject record;
  RETURN_IF_FAILED(records_.Get(kUpload, id, record));
  if (record["inParts"].AsBool().value_or(false)) {
    return Fail(E_FILENOTFOUND, "The upload '{}' is not committed yet.", id);
  }
  upload.id = record["id"].Text();
  upload.file = site_.UploadsFolder() / upload.id / record["name"].Text();
  return S_OK;
}

// Also an upload in parts that was never committed: a client that stops sending parts takes it back.
HRESULT UploadStore::Delete(std::string_view id) {
  JsonObject record;
  FileSystemPath folder;
  RETURN_IF_FAILED(FindRecord(id, record, folder));
  // The record goes first, so `Find` and `AddPart` already fail for this ID while the files are
  // being deleted.
  RETURN_IF_FAILED(records_.Erase(kUpload, id));
  return folder.DeleteTree();
}

}  // namespace zandrel::server
