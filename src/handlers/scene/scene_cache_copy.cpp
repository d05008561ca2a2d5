/*
 * Copies the entries of an open scene package into the layer's CouchDB database.
 * CopyEntriesIntoCouchDB drives the work: it reads each entry, lets the caller's `map` choose a
 * target from the path, inflates the bytes where the target asks for it, and passes them to
 * AddJsonDocument or AddAttachment. The package reader, the couch client and db_name_ are shared
 * members that must be set up beforehand. The client buffers its writes, so the loop is followed
 * by a flush and then by a compaction.
 */
#include "handlers/scene/scene_package_handler_base.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"

namespace zandrel {

HRESULT ScenePackageHandlerBase::ReadPackageJson(std::string_view entry, JsonObject& json, bool inflate) {
  if (!reader_ || !reader_->HasFile(entry)) return Fail(E_FAIL, "The package has no entry '{}'.", entry);
  std::string bytes;
  RETURN_IF_FAILED(reader_->ReadFileByName(entry, bytes));
  // Plain entries such as "metadata.json" are read with `inflate` off.
  if (inflate) RETURN_IF_FAILED(InflateGzipBuffer(bytes));
  return JsonObject::Parse(bytes, json);
}

HRESULT ScenePackageHandlerBase::GetSceneLayerJSON(const std::string& entry, JsonObject& json) {
  static constexpr ServerLogger log("ScenePackageHandlerBase.GetSceneLayerJSON");
  log.Detail("Loading 3dSceneLayer.json.gz");
  return ReadPackageJson(entry.empty() ? "3dSceneLayer.json.gz" : entry, json, true);
}

HRESULT ScenePackageHandlerBase::InflateGzipBuffer(std::string& bytes) {
  // Made on first use and kept for the entries that follow. ReleaseDeploymentResources drops it,
  // and a later call simply makes it again.
  if (!inflate_buffer_) inflate_buffer_ = std::make_unique<unsigned char[]>(kInflateBufferSize);
  std::string inflated;
  RETURN_IF_FAILED(InflateThroughWindow(bytes, inflate_buffer_.get(), kInflateBufferSize, inflated));
  // Assigned only after the whole entry is inflated, so a failure leaves `bytes` as it was.
  bytes = std::move(inflated);
  return S_OK;
}

HRESULT ScenePackageHandlerBase::AddJsonDocument(const std::string& id, std::string& bytes) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(bytes, json));
  if (!couch_client_) return E_UNEXPECTED;
  return couch_client_->AddDocument(db_name_, id, json);
}

HRESULT ScenePackageHandlerBase::AddAttachment(const std::string& id, const std::string& name, const std::string& bytes,
                                               const std::string& content_type) {
  if (!couch_client_) return E_UNEXPECTED;
  return couch_client_->AddDocumentAttachment(db_name_, id, name, content_type, bytes);
}

HRESULT ScenePackageHandlerBase::CopyEntriesIntoCouchDB(const ServerLogger& log, const std::string& prefix,
                                                        const std::function<SceneEntryTarget(std::string_view)>& map) {
  if (!reader_ || !couch_client_) return E_UNEXPECTED;
  const int count = reader_->GetFileCount();
  // A package whose entries cannot be counted would otherwise give an empty database and a deployment that succeeds.
  if (count < 0) return Fail(E_FAIL, "The entries of the package cannot be counted.");
  log.Detail("Starting main loop. Total file count: {}", count);
  // With 200 entries the interval is 10, and cancellation is looked for at entries 20, 30 and so
  // on up to 190. Below 20 entries it is 0, and the test for that must come before the modulo,
  // which would otherwise divide by zero.
  const int interval = count / 20;
  log.Detail("fileLogInterval: {}", interval);
  for (int i = 0; i < count; ++i) {
    if (interval > 0 && i > interval && i % interval == 0) {
      if (const HRESULT hr = Messages().CheckTrackCancel(); FAILED(hr)) {
        log.Log(LogLevel::kProgress, LogCode::kStep, "The job was canceled.");
        return hr;
      }
      log.Detail("Percentage: {}", static_cast<int>(i * 100.0 / count));
    }
    std::string bytes;
    std::string name;
    if (FAILED(reader_->ReadFile(i, bytes, name)) || name.empty()) {
      ClearErrorInfo();
      log.Warning("Unable to read file in slpk: {}. Skipped.", i);
      continue;
    }
    // The prefix is compared without the leading separator, whereas `map` gets the name as the
    // package has it.
    const std::string_view path = std::string_view(name).substr(name.starts_with('\\') ? 1 : 0);
    if (!prefix.empty() && !StartsWithNoCase(path, prefix)) continue;
    const SceneEntryTarget target = map(name);
    if (target.kind == SceneEntryTarget::Kind::kSkip) continue;
    if (target.inflate) {
      if (const HRESULT hr = InflateGzipBuffer(bytes); FAILED(hr)) {
        return ChainError(hr, log.Tag(), fmt::format("The entry '{}' of the package is not valid gzip.", name));
      }
    }
    HRESULT hr = target.kind == SceneEntryTarget::Kind::kDocument
                     ? AddJsonDocument(target.document, bytes)
                     : AddAttachment(target.document, target.attachment, bytes, target.content_type);
    // Only a refusal by the store or a document that does not parse is forgiven here; an entry
    // that is not valid gzip has already ended the copy above.
    if (FAILED(hr) && target.ignore_failure) {
      log.Detail("The entry {} was not stored: {}", name, GetErrorDescription());
      ClearErrorInfo();
      hr = S_OK;
    }
    RETURN_IF_FAILED(hr);
  }
  log.Detail("Main loop finished. Calling couchDBClient.Flush");
  // Entries may still sit in the client's buffer, so a write that fails late shows up here and
  // fails the copy.
  RETURN_IF_FAILED(couch_client_->FlushDocBuffer());
  log.Detail("Main loop finished. Calling couchDBClient.Compact(db)");
  return couch_client_->CompactCouchDB(db_name_);
}

}  // namespace zandrel
