#include "caching/tiles/preparation/worker_input.h"

#include "caching/tiles/worker_document.h"
#include "module/cache/cached_service.h"
#include "module/hosting/job_retry.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

constexpr ServerLogger kUploadIdLog{"GPServerCachingManageMapCacheTiles::GetServiceUploadID", kMasterCodes};
constexpr ServerLogger kFlagsLog{"GPServerCachingManageMapCacheTiles::AddTarrowindFlagsForWorker", kMasterCodes};
constexpr ServerLogger kRemovalLog{"GPServerCachingManageMapCacheTiles::SignalWorker2RemoveInput", kMasterCodes};

constexpr Duration kTimeForRemovalJobs = std::chrono::seconds(30);

// Empty when the service was not made from an upload.
HRESULT GetServiceUploadID(const ServiceCache& service, std::string& item_id) {
  const std::string url = service.Server().ServiceAdminUrl(service.Name().name, service.Name().type) + "/input";
  JsonObject reply;
  if (const HRESULT hr = service.Server().Rest().Get(url, reply); FAILED(hr)) {
    kUploadIdLog.Error("Failed to retrieve input from adminURL at this address: {}", url);
    return hr;
  }
  const std::optional<JsonArray> inputs = reply["inputs"].AsArray();
  if (!inputs) return Fail(E_FAIL, "The server does not list the inputs of the service.");
  item_id = (*inputs)[0].Text();
  return S_OK;
}

HRESULT AddUploadItemId(TileJobContext& context) {
  std::string item_id;
  RETURN_IF_FAILED(GetServiceUploadID(context.service, item_id));
  if (item_id.empty()) {
    kFlagsLog.Error("uploadItemID is not present, hence we cannot download msd from service input folder");
    return Fail(E_FAIL, "The service's map document is missing, and there is no upload to take it from.");
  }
  context.service_json.Set(WorkerDocument::kUploadItemId, item_id);
  kFlagsLog.Detail("Added uploadItemID for worker process to work on: {}", item_id);
  return S_OK;
}

}  // namespace

HRESULT AddTarrowindFlagsForWorker(TileJobContext& context) {
  JsonObject& json = context.service_json;
  json.Set(WorkerDocument::kIsTarrowind, true);

  std::string error;
  const bool has_document = ZandrelHelper::CheckServiceFileExists(json, error);
  if (!error.empty()) {
    kFlagsLog.Error("{}", error);
    return Fail(E_FAIL, "{}", error);
  }
  if (!has_document) RETURN_IF_FAILED(AddUploadItemId(context));

  json.Set(WorkerDocument::kTileInfo, JSONSerializerCarto::QueryJSONTileCacheInfo(context.cache.tiling));
  json.Set(WorkerDocument::kTileImageInfo, JSONSerializerCarto::QueryJSONTileImageCacheInfo(context.cache.image));
  json.Set(WorkerDocument::kCacheStorageInfo, JSONSerializerCarto::QueryJSONCacheStorageInfo(context.cache.storage));
  return S_OK;
}

HRESULT SignalWorker2RemoveInput(TileJobContext& context, std::vector<GPData> inputs) {
  int instances = 0;
  if (FAILED(ZandrelHelper::GetCachingToolsStatistics(context.service.Server(), instances))) {
    kRemovalLog.Error("Failed to obtain max instance count");
    return E_FAIL;
  }

  JsonObject document = context.service_json.Clone();
  document.Set(WorkerDocument::kRemoveStagedFiles, true);
  inputs.front() = WorkerDocument::Encode(document);

  for (int i = 0; i < instances; ++i) {
    std::string job_id;
    if (FAILED(ZandrelHelper::SubmitJobWithRetry(context.workers, kWorkerToolName, inputs, context.messages, job_id))) {
      kRemovalLog.Error("Failed to submit a job to clear service input directory");
      return E_FAIL;
    }
    kRemovalLog.Detail("Submitted this job: (`Clear Service Input Directory`) to worker ({})", i);
  }
  Sleep(kTimeForRemovalJobs);
  return S_OK;
}

}  // namespace zandrel
