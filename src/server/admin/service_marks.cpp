#include "server/admin/service_marks.h"

#include <functional>
#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "server/admin/replaced_services.h"
#include "server/admin/service_deletion.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

// The marks of one kind that jobs left on services, and what a lost job's mark needs put right.
struct ServiceMarks {
  std::string_view kind;
  std::string_view cannot_list;
  std::string_view cannot_erase;
  // Called for the mark of a lost job whose service still stands, `again` when an earlier settling could not; a
  // failure keeps the mark for a later settling.
  std::function<HRESULT(const std::string& job, const ServiceId& id, bool again)> put_right;
};

// Which marks a settling looks at: those of one job that has ended, or of every job when the server starts, and
// always those that an earlier settling of a lost job could not put right.
struct MarksToSettle {
  std::string_view job_id;  // Empty for every job.
  bool lost = true;
};

// A mark whose service could not be put right stays, and says so: every later settling tries it again, whichever job
// ends, until it holds.
constexpr std::string_view kKept = "keptForSettling";

void KeepMark(ServerContext& server, const ServerLogger& log, const ServiceMarks& marks, JsonObject record,
              const ServiceId& id) {
  if (record[kKept].AsBool().value_or(false)) return;
  record.Set(kKept, true);
  if (const HRESULT hr = server.records.Put(marks.kind, id.AdminPath(), record); FAILED(hr)) {
    log.LogErrorInfo("A mark that is to be settled again cannot be kept as such.", hr);
  }
}

void SettleServiceMarks(ServerContext& server, const MarksToSettle& which, const ServerLogger& log,
                        const ServiceMarks& marks) {
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(marks.kind, records); FAILED(hr)) {
    log.LogErrorInfo(marks.cannot_list, hr);
    return;
  }
  for (const JsonObject& record : records) {
    const bool kept = record[kKept].AsBool().value_or(false);
    const bool of_job = which.job_id.empty() || record["job"].Text() == which.job_id;
    if (!of_job && !kept) continue;
    const bool lost = which.lost || kept;
    const ServiceId id{record["folder"].Text(), record["serviceName"].Text(), record["type"].Text()};
    // Gone already, when the job itself deleted it.
    if (lost && server.services.Exists(id) && FAILED(marks.put_right(record["job"].Text(), id, kept))) {
      KeepMark(server, log, marks, record, id);
      continue;
    }
    if (const HRESULT hr = server.records.Erase(marks.kind, id.AdminPath()); FAILED(hr)) {
      log.LogErrorInfo(marks.cannot_erase, hr);
    }
  }
}

ServiceMarks InMaking(ServerContext& server, const ServerLogger& log) {
  return {kServiceInMaking, "The services that jobs were making cannot be listed.",
          "The mark of a service in making cannot be removed.",
          [&](const std::string& job, const ServiceId& id, bool again) {
            if (!again) {
              log.Warning("The job {} ended before it had made the service {}, which is deleted.", job, id.AdminPath());
            }
            // The portal items of a service that the job replaces stay, for the old one.
            const HRESULT hr = DeleteService(server, id, IsBeingReplaced(server, job, id), false);
            if (FAILED(hr) && !again) {
              log.LogErrorInfo("The half-made service cannot be deleted now; it is tried again.", hr);
            }
            if (SUCCEEDED(hr) && again) log.Warning("The half-made service {} is deleted now.", id.AdminPath());
            return hr;
          }};
}

ServiceMarks StoppedForJobs(ServerContext& server, const ServerLogger& log) {
  return {kServiceStoppedForJob, "The services that jobs stopped cannot be listed.",
          "The mark of a service stopped for a job cannot be removed.",
          [&](const std::string& job, const ServiceId& id, bool again) {
            if (!again) {
              log.Warning("The job {} ended before it had started the service {} again, which is started.", job,
                          id.AdminPath());
            }
            const HRESULT hr = server.services.SetStarted(id, true);
            if (FAILED(hr) && !again) log.LogErrorInfo("The service that the job stopped cannot be started now.", hr);
            return hr;
          }};
}

constexpr ServerLogger kInMakingLog("ServicesInMaking");
constexpr ServerLogger kStoppedLog("ServicesStoppedForJobs");

}  // namespace

void SettleServicesInMaking(ServerContext& server, std::string_view job_id, bool lost) {
  SettleServiceMarks(server, {.job_id = job_id, .lost = lost}, kInMakingLog, InMaking(server, kInMakingLog));
}

void SettleKeptServiceMarks(ServerContext& server) {
  // A mark of no job is none of an ended one's.
  constexpr std::string_view kNoJob = "\n";
  SettleServiceMarks(server, {.job_id = kNoJob, .lost = true}, kInMakingLog, InMaking(server, kInMakingLog));
  SettleServiceMarks(server, {.job_id = kNoJob, .lost = true}, kStoppedLog, StoppedForJobs(server, kStoppedLog));
}

bool AwaitsSettling(ServerContext& server, const ServiceId& id) {
  JsonObject record;
  if (FAILED(server.records.Get(kServiceInMaking, id.AdminPath(), record))) {
    ClearErrorInfo();
    return false;
  }
  return !server.jobs.IsOpen(record["job"].Text());
}

void SettleServicesStoppedForJobs(ServerContext& server, std::string_view job_id, bool lost) {
  SettleServiceMarks(server, {.job_id = job_id, .lost = lost}, kStoppedLog, StoppedForJobs(server, kStoppedLog));
}

}  // namespace zandrel::server
