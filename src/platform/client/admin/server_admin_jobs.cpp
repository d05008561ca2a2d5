/*
 * Posts notes to the server about what the current job is making, has made or is replacing, and
 * lets a tool hold a run of its own on the server. The Mark, Forget and Record methods take the
 * job ID from this process's server environment; without one they send nothing and return S_FALSE.
 * The client runs don't depend on that environment: OpenClientRun gets a job ID from the server,
 * which the caller then passes to BeatClientRun and finally to CloseClientRun.
 */
#include <unistd.h>

#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"

// What a job of the server tells it of what it makes, and the runs of tools that the server holds as jobs.
namespace zandrel {

// One address serves both states, told apart by "made": "false" while the database is being made,
// "true" once it is. S_FALSE passes SUCCEEDED, so a caller that must know whether the server was
// told has to compare with S_OK.
HRESULT ServerAdmin::MarkDocumentDatabase(std::string_view database, bool made) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/databaseInMaking",
      {{"database", std::string(database)}, {"jobId", server->job_id}, {"made", made ? "true" : "false"}});
}

// Posts below the service's own admin address, so name and type travel in the URL and only the job
// ID in the form.
HRESULT ServerAdmin::MarkServiceMade(std::string_view full_name, std::string_view type) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.ServiceAdminUrl(full_name, type) + "/made", {{"jobId", server->job_id}});
}

// Names a store and a prefix instead of single objects, so one call can stand for a whole group of
// them.
HRESULT ServerAdmin::MarkObjectsInMaking(std::string_view store_id, std::string_view prefix) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/objectsInMaking",
      {{"store", std::string(store_id)}, {"prefix", std::string(prefix)}, {"jobId", server->job_id}});
}

HRESULT ServerAdmin::MarkTableInMaking(std::string_view table) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.AdminUrl() + "/data/machine/tableInMaking",
                                 {{"table", std::string(table)}, {"jobId", server->job_id}});
}

HRESULT ServerAdmin::MarkInputFolderInMaking(std::string_view folder) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.AdminUrl() + "/data/machine/inputFolderInMaking",
                                 {{"folder", std::string(folder)}, {"jobId", server->job_id}});
}

// Posts to the same address as MarkTableInMaking; only the extra "notMade" field turns the mark
// into its withdrawal.
HRESULT ServerAdmin::ForgetTableInMaking(std::string_view table) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.AdminUrl() + "/data/machine/tableInMaking",
                                 {{"table", std::string(table)}, {"jobId", server->job_id}, {"notMade", "true"}});
}

// Withdraws what MarkInputFolderInMaking posted, again through the same address with "notMade"
// added.
HRESULT ServerAdmin::ForgetInputFolderInMaking(std::string_view folder) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.AdminUrl() + "/data/machine/inputFolderInMaking",
                                 {{"folder", std::string(folder)}, {"jobId", server->job_id}, {"notMade", "true"}});
}

// The backup travels as JSON text within one form field, beside the job ID.
HRESULT ServerAdmin::RecordReplacedService(std::string_view full_name, std::string_view type,
                                           const JsonObject& backup) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.ServiceAdminUrl(full_name, type) + "/replacement",
                                 {{"backup", backup.ToString()}, {"jobId", server->job_id}});
}

// Shares the "/replacement" address with RecordReplacedService; "forget" takes the place of the
// backup.
HRESULT ServerAdmin::ForgetReplacedService(std::string_view full_name, std::string_view type) const {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (!server || server->job_id.empty()) return S_FALSE;
  return connection_.Rest().Post(connection_.ServiceAdminUrl(full_name, type) + "/replacement",
                                 {{"forget", "true"}, {"jobId", server->job_id}});
}

// A `process` of 0 or less stands for the calling process: in a process with ID 4120, 0 sends
// "4120", whereas 977 sends "977".
HRESULT ServerAdmin::OpenClientRun(std::string_view tool, std::string& job_id, int& heartbeat_seconds,
                                   int process) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Post(
      connection_.AdminUrl() + "/data/machine/clientRuns/open",
      {{"tool", std::string(tool)}, {"process", std::to_string(process > 0 ? process : getpid())}}, reply));
  // Without an ID the run could be neither kept alive nor closed, so a reply that lacks it is a
  // failure.
  RETURN_IF_FAILED(reply.Require("jobId", job_id));
  // Becomes 0 when the reply names no interval, so callers must check for 0 before they use it as
  // a waiting time.
  heartbeat_seconds = static_cast<int>(reply["heartbeatSeconds"].AsInt().value_or(0));
  return S_OK;
}

// The ID is encoded as a single path segment, so a "/" within it can't change which address is
// called.
HRESULT ServerAdmin::BeatClientRun(std::string_view job_id) const {
  return connection_.Rest().Post(
      fmt::format("{}/data/machine/clientRuns/{}/heartbeat", connection_.AdminUrl(), EncodeSegment(job_id)));
}

// The outcome is sent as text, so the server hears of failed runs as well as successful ones.
HRESULT ServerAdmin::CloseClientRun(std::string_view job_id, bool succeeded) const {
  return connection_.Rest().Post(
      fmt::format("{}/data/machine/clientRuns/{}/close", connection_.AdminUrl(), EncodeSegment(job_id)),
      {{"succeeded", succeeded ? "true" : "false"}});
}

}  // namespace zandrel
