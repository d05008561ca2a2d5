/*
 * Sorts the messages of a worker job into reasons for the user and for the task's row. Errors that
 * carry the worker's cooking prefix lose it and go to the row's text; the others are joined into a
 * summary that names the extent. The summary enters the row only when there is no cooking reason,
 * but the user is given it whenever an error was found.
 */
#include "caching/tiles/scheduling/worker_job_errors.h"

#include "caching/tiles/worker_messages.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Applied to each reason before its apostrophes are doubled, so the stored text can be longer: a
// reason of 32767 apostrophes becomes 65534 characters.
constexpr size_t kMaxWorkerMessageLength = 32767;

// Every failed job ends with these two.
bool SaysNothing(std::string_view error) {
  return EqualsNoCase(error, "Failed to execute (Manage Map Cache Tiles Worker).") || EqualsNoCase(error, "Failed.");
}

void AppendWithDoubledQuotes(std::string_view text, std::string& target) { target += ReplaceAll(text, "'", "''"); }

std::string Summary(std::string_view extent_text, std::string_view reason) {
  return fmt::format("Failed to cache extent: {} {}", extent_text, reason);
}

}  // namespace

void ReportWorkerJobErrors(const GPServer& workers, std::string_view job_id, std::string_view extent_text,
                           std::string& error_text, IGPMessages& messages) {
  std::vector<JobMessage> job_messages;
  if (FAILED(workers.GetJobMessages(job_id, job_messages))) {
    messages.AddError(E_FAIL, Summary(extent_text, MessageText(Message::kCannotReadJobResult, job_id)));
    return;
  }
  ReportWorkerJobErrors(job_messages, extent_text, error_text, messages);
}

void ReportWorkerJobErrors(const std::vector<JobMessage>& job_messages, std::string_view extent_text,
                           std::string& error_text, IGPMessages& messages) {
  bool has_error = false;
  std::vector<std::string> other_errors;
  for (const JobMessage& message : job_messages) {
    if (!message.IsError() || SaysNothing(message.description)) continue;
    has_error = true;
    if (message.description.starts_with(WorkerMessage::kCookingError)) {
      const std::string reason = message.description.substr(WorkerMessage::kCookingError.size());
      AppendWithDoubledQuotes(FirstCharacters(reason, kMaxWorkerMessageLength), error_text);
    } else {
      other_errors.push_back(message.description);
    }
  }

  if (!error_text.empty()) messages.AddError(E_FAIL, error_text);
  // A job whose only errors are the two closing lines gets no summary, and its error text stays as
  // it was.
  if (!has_error) return;
  const std::string summary = Summary(extent_text, Join(other_errors, " "));
  // Only the row's copy has doubled apostrophes: "can't open" is stored as "can''t open", while
  // the summary below reaches the user unchanged.
  if (error_text.empty()) AppendWithDoubledQuotes(summary, error_text);
  messages.AddError(E_FAIL, summary);
}

}  // namespace zandrel
