#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::server {

enum class JobState { kSubmitted, kExecuting, kCancelling, kSucceeded, kFailed, kCancelled };

// "kelmJobExecuting" and so on.
std::string_view JobStateName(JobState state);

// A message as clients read it: {"type", "code", "description"}.
JsonObject DescribeMessage(const GPMessage& message);

// What is known of a job at one moment. Messages and results are replaced, never edited, so copies are independent.
struct Job {
  std::string id;
  std::string title;    // Of its task.
  std::string subject;  // The hosted service that it was started through, if any.
  std::string owner;    // Who submitted it; kept in the records, not in the answers.
  int64_t submitted = 0;
  JobState state = JobState::kSubmitted;
  std::vector<JsonObject> messages;
  JsonArray results;

  bool HasEnded() const { return state >= JobState::kSucceeded; }
  void AddError(std::string text);
  // Adds the closing lines that clients know a failed job by.
  void MarkFailed();
  std::vector<std::string> Errors() const;

  JsonObject ToJson() const;
  // As the server keeps it, without its results, which are kept apart by `SealResults`: a job's state is read far
  // more often than its results, which can be large.
  JsonObject ToRecord() const;
  // Results can hold secrets that a tool gives only to its caller (a decrypted password), so they are kept encrypted,
  // with the time that the job was submitted. None without the key: a job that gave them is better read without them.
  std::optional<JsonObject> SealResults() const;
  // Opens the results that `record` holds sealed: one of `SealResults`, or the record of a job that a server kept
  // before results were kept apart. False when it holds none.
  bool OpenResults(const JsonObject& record);
  // The same, but the results stay the JSON text of their array, unread: empty when they cannot be opened.
  static bool OpenResultsText(const JsonObject& record, std::string& text);
  // Reads both the form of `ToJson` and that of `ToRecord`; it opens no sealed results.
  static Job FromJson(const JsonObject& json);
};

}  // namespace zandrel::server
