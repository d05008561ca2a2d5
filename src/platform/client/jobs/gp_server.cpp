/*
 * Talks to a geoprocessing service over REST: it submits, follows and cancels jobs, or runs a task
 * within a single request. Open must succeed first, as it sets the URL and connection that the
 * other calls use. For a job, SubmitJob gives the identifier from which the later calls build
 * their URLs, while Execute gets messages and outputs in one answer. Both ways share the helpers
 * that write inputs and read messages and values.
 */
#include "platform/client/jobs/gp_server.h"

#include <algorithm>
#include <array>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// In the order of `JobStatus`.
constexpr std::array<std::string_view, 11> kStatusNames = {
    "kelmJobNew",      "kelmJobSubmitted",  "kelmJobWaiting",   "kelmJobExecuting", "kelmJobSucceeded", "kelmJobFailed",
    "kelmJobTimedOut", "kelmJobCancelling", "kelmJobCancelled", "kelmJobDeleting",  "kelmJobDeleted"};

// All inputs travel as one parameter, a JSON array in which the position tells which input is
// meant. An empty value must therefore keep its place in the list.
RequestParameters InputParameters(const std::vector<GPData>& inputs) {
  JsonArray values;
  for (const GPData& input : inputs) values.Add(DataToJson(input));
  return {{"inputs", values.ToString()}};
}

std::vector<JobMessage> ReadMessages(const JsonObject& job) {
  std::vector<JobMessage> messages;
  for (const JsonValue& message : job["messages"].Elements()) {
    // A type that is neither error nor warning, including a missing one, counts as informative, so
    // no message is lost.
    const std::string type = message["type"].Text();
    messages.push_back({type == "kelmJobMessageTypeError"     ? JobMessageType::kError
                        : type == "kelmJobMessageTypeWarning" ? JobMessageType::kWarning
                                                              : JobMessageType::kInformative,
                        message["description"].Text()});
  }
  return messages;
}

HRESULT ReadValue(const JsonValue& result, GPData& value) {
  const std::string type_name = result["dataType"].Text();
  // Walks the enumeration from 0 to kWebLayer and compares names. A type added after kWebLayer
  // would be reported as unknown until this bound is moved.
  for (int index = 0; index <= static_cast<int>(GPDataType::kWebLayer); ++index) {
    const auto type = static_cast<GPDataType>(index);
    if (DataTypeName(type) == type_name) return DataFromJson(result["value"], type, value);
  }
  return Fail(E_FAIL, "The job's output '{}' is of the unknown type '{}'.", result["paramName"].Text(), type_name);
}

// Without names, gives every output in the order of the answer; with names, gives them in the
// order asked, ignoring case, and fails on the first that is absent. `values` is replaced only
// once all have been read.
HRESULT ReadValues(const JsonObject& job, const std::vector<std::string>& names, std::vector<GPData>& values) {
  JsonArray results;
  RETURN_IF_FAILED(job.Require("results", results));

  std::vector<GPData> read;
  if (names.empty()) {
    for (const JsonValue& result : results) RETURN_IF_FAILED(ReadValue(result, read.emplace_back()));
  }
  for (const std::string& name : names) {
    const auto* found = std::find_if(results.begin(), results.end(), [&](const JsonValue& result) {
      return EqualsNoCase(result["paramName"].Text(), name);
    });
    if (found == results.end()) return Fail(E_INVALIDARG, "The job has no output '{}'.", name);
    RETURN_IF_FAILED(ReadValue(*found, read.emplace_back()));
  }
  values = std::move(read);
  return S_OK;
}

}  // namespace

// The position in kStatusNames is the value of the status: "kelmJobExecuting" stands at index 3,
// which is kExecuting. The two lists must change together. The comparison is exact, including
// case.
std::optional<JobStatus> ParseJobStatus(std::string_view name) {
  const auto* found = std::ranges::find(kStatusNames, name);
  if (found == kStatusNames.end()) return std::nullopt;
  return static_cast<JobStatus>(found - kStatusNames.begin());
}

HRESULT GPServer::Open(const ServerConnection& connection, std::string_view name, GPServer& server) {
  std::string url = connection.ServiceRestUrl(name, ServiceType::kGPServer);
  JsonObject description;
  // The description itself is not used; fetching it proves that the service answers. `server` is
  // set only afterwards, so a failed Open leaves it as it was.
  RETURN_IF_FAILED(connection.Rest().Get(url, description));
  // The service keeps its own copy of the connection, so SetTimeout on it does not affect other
  // users of the server connection.
  server.rest_ = connection.Rest();
  server.name_ = name;
  server.url_ = std::move(url);
  return S_OK;
}

HRESULT GPServer::GetExecutionType(GPExecutionType& type) const {
  JsonObject description;
  // Asked anew at each call; nothing is remembered from Open.
  RETURN_IF_FAILED(rest_.Get(url_, description));
  const std::string named = description["executionType"].Text();
  if (named == "kelmExecutionTypeAsynchronous") {
    type = GPExecutionType::kAsynchronous;
  } else if (named == "kelmExecutionTypeSynchronous") {
    type = GPExecutionType::kSynchronous;
  } else {
    return Fail(E_FAIL, "The service {} names no way of running its tasks.", name_);
  }
  return S_OK;
}

std::string GPServer::JobUrl(std::string_view job_id) const { return url_ + "/jobs/" + EncodeSegment(job_id); }

HRESULT GPServer::SubmitJob(std::string_view task, const std::vector<GPData>& inputs, std::string& job_id) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Post(fmt::format("{}/{}/submitJob", url_, EncodeSegment(task)), InputParameters(inputs), job));
  return job.Require("jobId", job_id);
}

HRESULT GPServer::GetJobStatus(std::string_view job_id, JobStatus& status) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Get(JobUrl(job_id) + "/status", job));
  const std::optional<JobStatus> parsed = ParseJobStatus(job["status"].Text());
  // A name outside the table is a failure, not a guess, so a caller that polls does not go on
  // waiting on a status it cannot interpret.
  if (!parsed) return Fail(E_FAIL, "The job {} has the unknown status '{}'.", job_id, job["status"].Text());
  status = *parsed;
  return S_OK;
}

HRESULT GPServer::GetJobMessages(std::string_view job_id, std::vector<JobMessage>& messages) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Get(JobUrl(job_id), job));
  messages = ReadMessages(job);
  return S_OK;
}

HRESULT GPServer::GetJobResult(std::string_view job_id, std::vector<GPData>& values,
                               const std::vector<std::string>& names) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Get(JobUrl(job_id) + "/results", job));
  // Strict about names, unlike GetJobOutputs: one that the job lacks gives E_INVALIDARG and no
  // values.
  return ReadValues(job, names, values);
}

// Skips names that the job lacks, so positions in `values` need not match those in `names`: asking
// for "a" and "b" when only "b" exists gives a single value. Empty `names` gives no values here,
// whereas GetJobResult would give them all.
HRESULT GPServer::GetJobOutputs(std::string_view job_id, const std::vector<std::string>& names,
                                std::vector<GPData>& values) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Get(JobUrl(job_id) + "/results", job));
  const std::optional<JsonArray> results = job["results"].AsArray();
  // Told apart from an empty list, which is a success with no values.
  if (!results) return Fail(E_UNEXPECTED, "The job {} answers with no results.", job_id);
  std::vector<GPData> read;
  for (const std::string& name : names) {
    const auto* found = std::find_if(results->begin(), results->end(), [&](const JsonValue& result) {
      return EqualsNoCase(result["paramName"].Text(), name);
    });
    if (found != results->end()) RETURN_IF_FAILED(ReadValue(*found, read.emplace_back()));
  }
  values = std::move(read);
  return S_OK;
}

HRESULT GPServer::CancelJob(std::string_view job_id) const { return rest_.Post(JobUrl(job_id) + "/cancel"); }

// The task runs within this one request, so the timeout has to cover the whole run and not just
// the sending.
HRESULT GPServer::Execute(std::string_view task, const std::vector<GPData>& inputs, GPResult& result) const {
  JsonObject job;
  RETURN_IF_FAILED(rest_.Post(fmt::format("{}/{}/execute", url_, EncodeSegment(task)), InputParameters(inputs), job));
  // Stored before the outputs are read, so the messages remain available to the caller when
  // ReadValues fails.
  result.messages = ReadMessages(job);
  return ReadValues(job, {}, result.values);
}

}  // namespace zandrel
