/*
 * Checks and builds the paths that spread work uses, and packs a worker's class and document into
 * text and back. The path functions work on the text alone and do not touch the disk. `FromJson`
 * reads what `DataToJson` writes, and `ToGPValue` wraps that same text in a string value.
 */
#include "platform/geoprocessing/distributed_jobs.h"

#include <unistd.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

HRESULT GetUNCName(std::string_view path, std::string_view shared_folder, std::string& unc_name) {
  std::string root(shared_folder);
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  // With the root "/jobs", "/jobs/a.tif" passes, but "/jobs2/a.tif" does not, because a separator
  // must follow the root. Any ".." is refused, since it could lead out of the folder again.
  const bool below = !root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root &&
                     (path[root.size()] == '/' || path[root.size()] == '\\') && !Contains(path, "..");
  if (!below) {
    return Fail(E_INVALIDARG, "The path '{}' is not in the shared jobs folder '{}', which every machine mounts.", path,
                shared_folder);
  }
  unc_name = std::string(path);
  return S_OK;
}

std::string JobPartsFolder(std::string_view jobs_folder, std::string_view job_id) {
  std::string folder(jobs_folder);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  const std::string name = job_id.empty() ? fmt::format("process-{}", getpid()) : std::string(job_id);
  return fmt::format("{}/{}/{}", folder, kJobPartsFolder, name);
}

std::string WorkerValue::DataToJson() const {
  return JsonObject{{"workerClassId", ToString(worker_class)}, {"document", document}}.ToString();
}

HRESULT WorkerValue::FromJson(std::string_view text, WorkerValue& value) {
  JsonObject object;
  if (FAILED(JsonObject::Parse(text, object))) return Fail(E_INVALIDARG, "The worker value is not a JSON object.");
  const std::optional<GUID> worker_class = ParseGuid(object["workerClassId"].Text());
  if (!worker_class) return Fail(E_INVALIDARG, "The worker value names no worker class.");
  // Written only once the class has been read, so a failure leaves `value` as it was.
  value.worker_class = *worker_class;
  value.document = object["document"].Members();
  return S_OK;
}

ComPtr<IGPValue> WorkerValue::ToGPValue() const {
  const ComPtr<IGPValue> value = NewGPValue(GPDataType::kString);
  IgnoreFailure(value->SetData(DataToJson()));
  return value;
}

}  // namespace zandrel
