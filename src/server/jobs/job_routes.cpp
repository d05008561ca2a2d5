/*
 * Turns REST requests for the tasks of GPServer services into job orders, and answers for the jobs
 * that come of them. Submit chooses by folder between a task of a system service and a tool of a
 * published service's toolbox. Either way the service is opened, the inputs are read, a user's
 * paths are checked, and only then does the order go to server.jobs. Requests about an existing
 * job pass through OfSystemService or OfUserService, which check the caller's claim to it before
 * the wrapped handler runs. What lasts between requests is held by ServerContext, not here.
 */
#include <algorithm>

#include "server/jobs/input_paths.h"
#include "server/jobs/worker.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/configuration_defaults.h"
#include "server/services/published_services.h"

namespace zandrel::server {
namespace {

// The services for users take any signed-in caller; the others administrators only.
HRESULT OpenSystemService(ServerContext& server, const Request& request, const SystemService*& system) {
  Service service;
  const ServiceId id{std::string(kSystemFolder), request.Capture("name"), std::string(ServiceType::kGPServer)};
  // Null when the name is no system service. That is answered in the last line, so a caller that
  // gets S_OK has a pointer that is set.
  system = FindSystemService(id.name);
  // An unknown name counts as one for administrators, so a user is refused here before the service
  // is looked up.
  if (!system || !system->for_users) RETURN_IF_FAILED(request.caller.RequireAdministrator());
  RETURN_IF_FAILED(server.services.Get(id, service));
  RETURN_IF_FAILED(service.RequireStarted());
  return system ? S_OK : Fail(E_FILENOTFOUND, "The service '{}' has no tasks.", id.AdminPath());
}

// A user sees only their own jobs, through a service for users; an administrator sees every job.
template <HRESULT (*Handler)(ServerContext&, const Request&, Response&)>
HRESULT OfSystemService(ServerContext& server, const Request& request, Response& response) {
  const SystemService* system = nullptr;
  RETURN_IF_FAILED(OpenSystemService(server, request, system));
  if (!request.caller.is_administrator) {
    Job job;
    RETURN_IF_FAILED(server.jobs.GetWithoutResults(request.Capture("job"), job));
    // A job without an owner belongs to no user, even to a caller whose name is empty.
    if (job.owner.empty() || job.owner != request.caller.name) return Fail(E_FILENOTFOUND, "There is no such job.");
  }
  return Handler(server, request, response);
}

// A user's job, of a system service or of a published toolbox, reads no file that is not the user's to name.
HRESULT CheckUsersInputPaths(ServerContext& server, JobOrder& order) {
  // Call it after ReadInputs, since the paths to check are in the order's inputs.
  if (order.caller.is_administrator) return S_OK;
  UserDataFolders folders;
  RETURN_IF_FAILED(GetUserDataFolders(server, order.caller, folders));
  return CheckInputPaths(order, folders);
}

// The parameter "inputs" fills the order's array, and others go in by name as text, apart from "f"
// and "token", which belong to the request. So inputs=["a"], f=json and Distance=5 give the array
// ["a"] and one named input, Distance with "5". Names are compared without regard to case.
HRESULT ReadInputs(const Request& request, JobOrder& order) {
  for (const auto& [name, value] : request.parameters) {
    if (EqualsNoCase(name, "inputs")) {
      if (FAILED(JsonArray::Parse(value, order.inputs))) return Fail(E_INVALIDARG, "'inputs' must be a JSON array.");
    } else if (!EqualsNoCase(name, "f") && !EqualsNoCase(name, "token")) {
      order.named_inputs.Set(name, value);
    }
  }
  return S_OK;
}

// A task of a GP service that was published from a service definition: a tool of its toolbox, run in the publishing
// lane with the toolbox's defaults for what the caller leaves out.
HRESULT OpenUserService(ServerContext& server, const Request& request, Service& service) {
  const ServiceId id{request.Capture("folder"), request.Capture("name"), std::string(ServiceType::kGPServer)};
  RETURN_IF_FAILED(server.services.Get(id, service));
  // Permission comes before the state, so a caller who may not use the service is not told whether
  // it is started.
  RETURN_IF_FAILED(CheckMayUse(service, request.caller));
  return service.RequireStarted();
}

HRESULT SubmitToToolbox(ServerContext& server, const Request& request, std::string& id) {
  Service service;
  RETURN_IF_FAILED(OpenUserService(server, request, service));
  const ServiceId service_id = service.Id();
  FileSystemPath path;
  Toolbox toolbox;
  RETURN_IF_FAILED(OpenServiceToolbox(InputFolder(server.site, service), service, path, toolbox));
  const std::string task = request.Capture("task");
  const auto tool =
      std::ranges::find_if(toolbox.tools, [&](const ToolboxTool& t) { return EqualsNoCase(t.name, task); });
  if (tool == toolbox.tools.end()) {
    return Fail(E_FILENOTFOUND, "The service '{}' has no task '{}'.", service_id.AdminPath(), task);
  }
  // The task has empty names and gives the lane alone; the toolbox fields say what to run, with
  // the tool's own spelling of its name. The subject ties the job to the service: OfUserService
  // compares it with the serviceId on later requests.
  JobOrder order{.task = {"", "", Lane::kPublishing},
                 .caller = request.caller,
                 .subject = service.Property("serviceId"),
                 .toolbox = path.Text(),
                 .toolbox_task = tool->name,
                 .toolbox_stock_tool = tool->stock_tool,
                 .toolbox_defaults = ToolboxDefaults(path, *tool),
                 .toolbox_service = service_id.FullName()};
  RETURN_IF_FAILED(ReadInputs(request, order));
  RETURN_IF_FAILED(CheckUsersInputPaths(server, order));
  return server.jobs.Submit(std::move(order), id);
}

// Shared by SubmitJob and Execute. It opens the service itself, on both paths, because those two
// routes have no wrapper to do so.
HRESULT Submit(ServerContext& server, const Request& request, std::string& id) {
  if (!EqualsNoCase(request.Capture("folder"), kSystemFolder)) return SubmitToToolbox(server, request, id);
  const SystemService* system = nullptr;
  RETURN_IF_FAILED(OpenSystemService(server, request, system));
  JobOrder order{.service = system->name, .caller = request.caller};
  RETURN_IF_FAILED(system->FindTask(request.Capture("task"), order.task));
  RETURN_IF_FAILED(ReadInputs(request, order));
  RETURN_IF_FAILED(CheckUsersInputPaths(server, order));
  return server.jobs.Submit(std::move(order), id);
}

HRESULT GetService(ServerContext& server, const Request& request, Response& response) {
  const SystemService* system = nullptr;
  RETURN_IF_FAILED(OpenSystemService(server, request, system));
  JsonArray tasks;
  for (const SystemTask& task : system->tasks) tasks.Add(task.name);
  // The type is only reported: neither Submit nor Execute looks at it.
  const char* type = system->is_synchronous ? "kelmExecutionTypeSynchronous" : "kelmExecutionTypeAsynchronous";
  return response.Send({{"executionType", type}, {"tasks", tasks}});
}

HRESULT SubmitJob(ServerContext& server, const Request& request, Response& response) {
  std::string id;
  RETURN_IF_FAILED(Submit(server, request, id));
  // The state is not read back from the queue, so the job may be further on when the answer
  // arrives.
  return response.Send({{"jobId", id}, {"status", JobStateName(JobState::kSubmitted)}});
}

// Holds the request until the job has ended, then answers with the whole job. A cancelled or
// failed job becomes an error of the request; the errors of a failed one are joined, one to a
// line.
HRESULT Execute(ServerContext& server, const Request& request, Response& response) {
  std::string id;
  Job job;
  RETURN_IF_FAILED(Submit(server, request, id));
  RETURN_IF_FAILED(server.jobs.WaitFor(id, job));
  if (job.state == JobState::kCancelled) return Fail(E_ABORT, "The job was cancelled.");
  if (job.state == JobState::kFailed) return Fail(E_FAIL, "{}", Join(job.Errors(), "\n"));
  return response.Send(job.ToJson());
}

HRESULT GetStatus(ServerContext& server, const Request& request, Response& response) {
  const std::string id = request.Capture("job");
  JobState state{};
  RETURN_IF_FAILED(server.jobs.GetState(id, state));
  return response.Send({{"jobId", id}, {"status", JobStateName(state)}});
}

HRESULT GetJob(ServerContext& server, const Request& request, Response& response) {
  Job job;
  RETURN_IF_FAILED(server.jobs.GetWithoutResults(request.Capture("job"), job));
  JsonObject description = job.ToJson();
  // The job was read without its results, so a "results" member here would not show what it
  // produced. GetResults gives them.
  description.Remove("results");
  return response.Send(description);
}

// The results pass through as they were kept: a trace's can be tens of megabytes, which need not be read to be sent.
HRESULT GetResults(ServerContext& server, const Request& request, Response& response) {
  Job job;
  std::string results;
  RETURN_IF_FAILED(server.jobs.GetWithResultsText(request.Capture("job"), job, results));
  if (!job.HasEnded()) return Fail(E_INVALIDARG, "The job has not ended yet.");
  // A failed job passes both checks, and is answered with what was kept for it.
  if (job.state == JobState::kCancelled) return Fail(E_INVALIDARG, "The job was cancelled.");
  // The text is put into the object unparsed, so it must be valid JSON by itself: [1,2] becomes
  // {"results":[1,2]}.
  return response.SendBytes("{\"results\":" + results + "}", "application/json");
}

HRESULT CancelJob(ServerContext& server, const Request& request, Response& response) {
  RETURN_IF_FAILED(server.jobs.Cancel(request.Capture("job")));
  // The state is read afresh after the cancel, not assumed to be kCancelled.
  return GetStatus(server, request, response);
}

// The jobs of a user's GP service are reached only through that service, by those who may use it.
template <HRESULT (*Handler)(ServerContext&, const Request&, Response&)>
HRESULT OfUserService(ServerContext& server, const Request& request, Response& response) {
  Service service;
  RETURN_IF_FAILED(OpenUserService(server, request, service));
  Job job;
  RETURN_IF_FAILED(server.jobs.GetWithoutResults(request.Capture("job"), job));
  // Without the test for an empty subject, a job that has none would match a service that has no
  // serviceId. Administrators get no exception here: the job must belong to the service in the
  // URL.
  if (job.subject.empty() || job.subject != service.Property("serviceId")) {
    return Fail(E_FILENOTFOUND, "The service has no such job.");
  }
  return Handler(server, request, response);
}

}  // namespace

// Routes that name a job are wrapped in the check for their kind of service. SubmitJob, Execute
// and GetService stand bare, as there is no job yet to check, and they open the service
// themselves. The task is optional in a job's path because the handlers find the job by its id
// alone. What starts or cancels a job takes POST only.
void AddJobRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add("/tolvar/[rest]/services/{folder=System}/{name}/GPServer",
             {
                 {kGetOrPost, kUser, "{task?}/jobs/{job}/status", OfSystemService<GetStatus>},
                 {kGetOrPost, kUser, "{task?}/jobs/{job}/results", OfSystemService<GetResults>},
                 {kPost, kUser, "{task?}/jobs/{job}/cancel", OfSystemService<CancelJob>},
                 {kGetOrPost, kUser, "{task?}/jobs/{job}", OfSystemService<GetJob>},
                 {kPost, kUser, "{task}/submitJob", SubmitJob},
                 {kPost, kUser, "{task}/execute", Execute},
                 {kGetOrPost, kUser, "", GetService},
             });
  // The services of users, whose resource is answered with the other services'.
  router.Add("/tolvar/[rest]/services/{folder?}/{name}/GPServer",
             {
                 {kGetOrPost, kUser, "{task?}/jobs/{job}/status", OfUserService<GetStatus>},
                 {kGetOrPost, kUser, "{task?}/jobs/{job}/results", OfUserService<GetResults>},
                 {kPost, kUser, "{task?}/jobs/{job}/cancel", OfUserService<CancelJob>},
                 {kGetOrPost, kUser, "{task?}/jobs/{job}", OfUserService<GetJob>},
                 {kPost, kUser, "{task}/submitJob", SubmitJob},
                 {kPost, kUser, "{task}/execute", Execute},
             });
}

}  // namespace zandrel::server
