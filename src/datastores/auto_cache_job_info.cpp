#include "datastores/auto_cache_job_info.h"

#include <algorithm>
#include <span>

#include "module/error_reporting.h"
#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr ServerLogger::Codes kCodes{.error = LogCode{25002}};

constexpr std::string_view kUnderwayStatuses[] = {"kelmJobNew", "kelmJobSubmitted", "kelmJobWaiting",
                                                  "kelmJobExecuting"};
constexpr std::string_view kFinishedStatuses[] = {"kelmJobSucceeded",  "kelmJobFailed",    "kelmJobTimedOut",
                                                  "kelmJobCancelling", "kelmJobCancelled", "expectedFailure"};

bool IsOneOf(std::string_view status, std::span<const std::string_view> statuses) {
  return std::ranges::any_of(statuses, [&](std::string_view known) { return EqualsNoCase(known, status); });
}

HRESULT LogAndFail(const ServerLogger& log, HRESULT hr, const std::string& text) {
  log.Error("{}", text);
  return ZandrelHelper::SetErrorDescription(hr, text);
}

HRESULT FailWithoutAdmin() { return Fail(E_FAIL, "The job log has no connection to the server."); }

}  // namespace

AutoCacheJobInfo::~AutoCacheJobInfo() {
  const PreservedErrorInfo earlier_failure;
  if (recorded_job_.empty()) return;
  // A job that is being cancelled counts as ended, so the next one may have taken the file over.
  JsonObject recorded;
  if (SUCCEEDED(PortalUtils::JsonFromFile(file_, recorded)) && recorded["jobId"].Text() != recorded_job_) return;
  IgnoreFailure(file_.Delete());
}

HRESULT AutoCacheJobInfo::SelfConnectAsAdmin() {
  constexpr ServerLogger kLog{"AutoCacheJobInfo::SelfConnectAsAdmin", kCodes};
  kLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kLog.Tag());
  ServerAdmin admin;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
  admin_ = admin;
  kLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kLog.Tag());
  return S_OK;
}

HRESULT AutoCacheJobInfo::IsGpJobUnderway(bool& underway) const {
  constexpr ServerLogger kLog{"AutoCacheJobInfo::IsGpJobUnderway", kCodes};
  if (!admin_) return FailWithoutAdmin();
  underway = false;
  if (!file_.Exists()) return S_OK;

  JsonObject recorded;
  if (FAILED(PortalUtils::JsonFromFile(file_, recorded))) {
    return LogAndFail(kLog, E_FAIL, "Error loading the job log file into a json object.");
  }
  const std::string job_id = recorded["jobId"].Text();
  if (job_id.empty()) {
    return LogAndFail(kLog, E_FAIL, "There was an error getting the jobId field from the job log file.");
  }
  JsonObject job;
  if (const HRESULT hr = admin_->GetJobInfo(gp_service_, job_id, job); FAILED(hr)) {
    return LogAndFail(kLog, hr, "Error getting the job info from the existing job log file. ");
  }
  const std::string status = job["status"].Text();
  if (status.empty()) {
    return LogAndFail(kLog, E_FAIL, "There was an error getting the job status field from the job log file.");
  }

  underway = IsOneOf(status, kUnderwayStatuses);
  if (underway) return S_OK;
  if (!IsOneOf(status, kFinishedStatuses)) {
    return LogAndFail(kLog, E_FAIL, "We encountered some job status that we were not expecting: " + status);
  }
  IgnoreFailure(file_.Delete());
  return S_OK;
}

HRESULT AutoCacheJobInfo::CreateGpJobLogFile() {
  constexpr ServerLogger kLog{"AutoCacheJobInfo::CreateGpJobLogFile", kCodes};
  if (!admin_) return FailWithoutAdmin();
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_UNEXPECTED, "This process does not run in a server.");
  if (environment->job_id.empty()) return Fail(E_FAIL, "This process is not running a job.");

  JsonObject job;
  if (const HRESULT hr = admin_->GetJobInfo(gp_service_, environment->job_id, job); FAILED(hr)) {
    return LogAndFail(kLog, hr, "Error getting the cooking job info when creating new job log file.");
  }
  if (file_.IsEmpty()) return Fail(E_INVALIDARG, "The job log has no file.");
  RETURN_IF_FAILED(PortalUtils::JsonToFile(job, file_));
  recorded_job_ = environment->job_id;
  return S_OK;
}

}  // namespace zandrel
