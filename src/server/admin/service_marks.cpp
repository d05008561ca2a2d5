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
  // Called for the mark of a lost job whose service still stands; a failure keeps the mark for a later settling.
  std::function<HRESULT(const std::string& job, const ServiceId& id)> put_right;
};

// Settles the marks of the job `job_id`, or of every job when it is empty.
void SettleServiceMarks(ServerContext& server, std::string_view job_id, bool lost, const ServerLogger& log,
                        const ServiceMarks& marks) {
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(marks.kind, records); FAILED(hr)) {
    log.LogErrorInfo(marks.cannot_list, hr);
    return;
  }
  for (const JsonObject& record : records) {
    if (!job_id.empty() && record["job"].Text() != job_id) continue;
    const ServiceId id{record["folder"].Text(), record["serviceName"].Text(), record["type"].Text()};
    // Gone already, when the job itself deleted it.
    if (lost && server.services.Exists(id) && FAILED(marks.put_right(record["job"].Text(), id))) continue;
    if (const HRESULT hr = server.records.Erase(marks.kind, id.AdminPath()); FAILED(hr)) {
      log.LogErrorInfo(marks.cannot_erase, hr);
    }
  }
}

}  // namespace

void SettleServicesInMaking(ServerContext& server, std::string_view job_id, bool lost) {
  static constexpr ServerLogger kLog("ServicesInMaking");
  SettleServiceMarks(
      server, job_id, lost, kLog,
      {kServiceInMaking, "The services that jobs were making cannot be listed.",
       "The mark of a service in making cannot be removed.", [&](const std::string& job, const ServiceId& id) {
         kLog.Warning("The job {} ended before it had made the service {}, which is deleted.", job, id.AdminPath());
         // The portal items of a service that the job replaces stay, for the old one.
         const HRESULT hr = DeleteService(server, id, IsBeingReplaced(server, job, id), false);
         if (FAILED(hr)) kLog.LogErrorInfo("The half-made service cannot be deleted.", hr);
         return hr;
       }});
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
  static constexpr ServerLogger kLog("ServicesStoppedForJobs");
  SettleServiceMarks(
      server, job_id, lost, kLog,
      {kServiceStoppedForJob, "The services that jobs stopped cannot be listed.",
       "The mark of a service stopped for a job cannot be removed.", [&](const std::string& job, const ServiceId& id) {
         kLog.Warning("The job {} ended before it had started the service {} again, which is started.", job,
                      id.AdminPath());
         const HRESULT hr = server.services.SetStarted(id, true);
         if (FAILED(hr)) kLog.LogErrorInfo("The service that the job stopped cannot be started.", hr);
         return hr;
       }});
}

}  // namespace zandrel::server
