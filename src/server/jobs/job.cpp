/*
 * Turns a job into the JSON that clients read and the records that the server keeps, and back
 * again. `ToJson` builds the full answer and `ToRecord` derives the record from it, while the
 * results travel apart through `SealResults`. Reading back takes two steps in this order:
 * `FromJson` makes a new job, then `OpenResults` fills in its results from the record that holds
 * them sealed. Nothing here locks, so `JobQueue` changes an open job under its own mutex.
 */
#include "server/jobs/job.h"

#include <algorithm>
#include <array>

#include "platform/framework/settings/secrets.h"

namespace zandrel::server {
namespace {

// In the order of `JobState`, since names and states are converted by position:
// "kelmJobCancelling" at index 2 is `kCancelling`.
constexpr std::array<std::string_view, 6> kStateNames = {"kelmJobSubmitted", "kelmJobExecuting", "kelmJobCancelling",
                                                         "kelmJobSucceeded", "kelmJobFailed",    "kelmJobCancelled"};
constexpr std::string_view kErrorType = "kelmJobMessageTypeError";
constexpr std::string_view kWarningType = "kelmJobMessageTypeWarning";
constexpr std::string_view kInformativeType = "kelmJobMessageTypeInformative";
constexpr std::string_view kSealedResults = "sealedResults";

// An unknown or empty name gives `kFailed`, which counts as ended, so nobody waits on such a job.
JobState ParseState(std::string_view name) {
  const auto found = std::find(kStateNames.begin(), kStateNames.end(), name);
  return found == kStateNames.end() ? JobState::kFailed : static_cast<JobState>(found - kStateNames.begin());
}

}  // namespace

std::string_view JobStateName(JobState state) { return kStateNames.at(static_cast<size_t>(state)); }

JsonObject DescribeMessage(const GPMessage& message) {
  const std::string_view type = message.IsError() ? kErrorType : message.IsWarning() ? kWarningType : kInformativeType;
  return {{"type", type}, {"code", message.code}, {"description", message.text}};
}

void Job::AddError(std::string text) {
  messages.push_back(DescribeMessage({GPMessageType::kError, 0, std::move(text)}));
}

// The queue adds the reason for a failure before it calls this, so these two lines close the list.
void Job::MarkFailed() {
  state = JobState::kFailed;
  AddError(fmt::format("Failed to execute ({}).", title));
  AddError("Failed.");
}

std::vector<std::string> Job::Errors() const {
  std::vector<std::string> errors;
  for (const JsonObject& message : messages) {
    if (message["type"].Text() == kErrorType) errors.push_back(message["description"].Text());
  }
  return errors;
}

JsonObject Job::ToJson() const {
  JsonArray list;
  for (const JsonObject& message : messages) list.Add(message);
  return {{"jobId", id},        {"status", JobStateName(state)}, {"task", title},
          {"subject", subject}, {"submitted", submitted},        {"messages", list},
          {"results", results}};
}

JsonObject Job::ToRecord() const {
  JsonObject record = ToJson();
  // Must go, or the results would be stored in plain text beside their sealed form.
  record.Remove("results");
  record.Set("owner", owner);
  return record;
}

std::optional<JsonObject> Job::SealResults() const {
  std::string sealed;
  if (FAILED(Encrypt::FromString(results.ToString(), sealed))) return std::nullopt;
  return JsonObject{{"submitted", submitted}, {std::string(kSealedResults), sealed}};
}

bool Job::OpenResultsText(const JsonObject& record, std::string& text) {
  text.clear();
  if (!record.Has(kSealedResults)) return false;
  // Still true after a failed decryption: the record holds results, and the empty text says that
  // they cannot be opened.
  if (FAILED(Encrypt::DecryptString(record[kSealedResults].Text(), text))) text.clear();
  return true;
}

bool Job::OpenResults(const JsonObject& record) {
  std::string text;
  if (!OpenResultsText(record, text)) return false;
  JsonArray opened;
  // Text that is empty or does not parse leaves the present results untouched.
  if (!text.empty() && SUCCEEDED(JsonArray::Parse(text, opened))) results = std::move(opened);
  return true;
}

Job Job::FromJson(const JsonObject& json) {
  Job job{.id = json["jobId"].Text(),
          .title = json["task"].Text(),
          .subject = json["subject"].Text(),
          .owner = json["owner"].Text(),
          .submitted = json["submitted"].AsInt64().value_or(0),
          .state = ParseState(json["status"].Text()),
          .results = json["results"].Elements()};
  for (const JsonValue& message : json["messages"].Elements()) job.messages.push_back(message.Members());
  return job;
}

}  // namespace zandrel::server
