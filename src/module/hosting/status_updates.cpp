#include "module/hosting/status_updates.h"

#include "platform/com/error_info.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("ManageMapCacheTiles.Execute");
constexpr int kUpdateRetries = 15;
constexpr int kReconnectRetries = 10;
constexpr Duration kRetryPause = std::chrono::milliseconds(500);
constexpr Duration kPauseAfterUpload = std::chrono::seconds(3);
constexpr Duration kTimeBetweenUploads = std::chrono::minutes(15);

// With a `logged_name`, each pause is written to the log.
template <class Update>
HRESULT WithRetry(std::string_view logged_name, Update update) {
  HRESULT hr = update();
  for (int retry = 0; FAILED(hr) && retry < kUpdateRetries; ++retry) {
    ClearErrorInfo();
    hr = update();
    if (SUCCEEDED(hr)) break;
    if (!logged_name.empty()) kLog.Log(LogLevel::kError, LogCode::kCacheJob, "Sleeping in {} {}", logged_name, retry);
    Sleep(kRetryPause);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MarkLevelFailed(CacheUtils::StatusTables& tables, std::string_view job_id, double scale) {
  RETURN_IF_FAILED(UpdateCacheStatusWithRetry(tables, {.scale = scale, .size = CacheUtils::CacheLevelUpdate::kNoSize}));
  return UpdateJobStatusWithRetry(
      tables,
      {.job_id = std::string(job_id), .scale = scale, .status = CacheUtils::LevelStatus::kFailed, .is_final = true});
}

HRESULT UploadStagedCache(CacheUtils::CloudStorageHelper& cloud) {
  const CacheUtils::AutoRestoreCloudStoragePath restore(cloud);
  RETURN_IF_FAILED(cloud.SetupDefaultCloudStorePath());
  cloud.SetWorkingLocation(cloud.GetDefaultLocation());
  return cloud.UploadFolder(kLog);
}

HRESULT Reconnect(CacheUtils::StatusTables& tables) {
  HRESULT hr = tables.InitializeStatusTables(false);
  for (int retry = 0; FAILED(hr) && retry < kReconnectRetries; ++retry) {
    Sleep(kRetryPause);
    hr = tables.InitializeStatusTables(false);
  }
  return hr;
}

}  // namespace

HRESULT UpdateTaskStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::TaskRecord& task) {
  return WithRetry("", [&] { return tables.UpdateTaskStatus(task); });
}

HRESULT UpdateJobStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::JobLevelUpdate& update) {
  return WithRetry("UpdateJobStatus", [&] { return tables.UpdateJobStatus(update); });
}

HRESULT UpdateCacheStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::CacheLevelUpdate& update) {
  return WithRetry("UpdateCacheStatus", [&] { return tables.UpdateCacheStatus(update); });
}

HRESULT MarkJobFailedAndCancelJobs(CacheUtils::StatusTables* tables, const std::vector<double>& scales,
                                   std::string_view job_id, const GPServer* workers,
                                   const std::vector<std::string>& worker_job_ids, IGPMessages& messages) {
  const PreservedErrorInfo why_the_master_gives_up;
  for (const double scale : scales) {
    if (!tables || SUCCEEDED(MarkLevelFailed(*tables, job_id, scale))) continue;
    GPMessage error = CodedMessage(GPMessageType::kError, Message::kCannotUpdateLevelStatus, scale);
    kLog.Error("{}", error.text);
    messages.Add(std::move(error));
    return E_FAIL;
  }
  for (const std::string& worker_job_id : worker_job_ids) {
    if (workers && !worker_job_id.empty()) IgnoreFailure(workers->CancelJob(worker_job_id));
  }
  return S_OK;
}

void UploadStatusGeodatabaseIfDue(CacheUtils::StatusTables& tables, CacheUtils::CloudStorageHelper& cloud,
                                  StatusUploadSchedule& schedule, const ServerLogger& log) {
  if (!cloud.IsCloudStore() || schedule.running.Elapsed() <= (schedule.uploads + 1) * kTimeBetweenUploads) return;

  const PreservedErrorInfo preserved;
  tables.DisconnectWorkspace();
  if (SUCCEEDED(UploadStagedCache(cloud))) {
    ++schedule.uploads;
    Sleep(kPauseAfterUpload);
  }
  if (FAILED(Reconnect(tables)))
    log.LogMessage(LogLevel::kError, LogCode::kCacheJob, "Failed to reconnect to Status.gdb.");
}

}  // namespace zandrel::ZandrelHelper
