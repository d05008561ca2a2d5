#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_connection.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

enum class JobStatus {
  kNew = 0,
  kSubmitted = 1,
  kWaiting = 2,
  kExecuting = 3,
  kSucceeded = 4,
  kFailed = 5,
  kTimedOut = 6,
  kCancelling = 7,
  kCancelled = 8,
  kDeleting = 9,
  kDeleted = 10,
};

// Queued or running, and not asked to stop.
constexpr bool IsUnderway(JobStatus status) { return status < JobStatus::kSucceeded; }

// From a name such as "kelmJobExecuting".
std::optional<JobStatus> ParseJobStatus(std::string_view name);

enum class JobMessageType { kInformative = 0, kWarning = 1, kError = 2 };

struct JobMessage {
  JobMessageType type = JobMessageType::kInformative;
  std::string description;

  bool IsError() const { return type == JobMessageType::kError; }
};

// How a service runs its tasks: as jobs that are followed, or each at once within its request.
enum class GPExecutionType { kSynchronous = 0, kAsynchronous = 1 };

// What a task that was run at once leaves behind.
struct GPResult {
  std::vector<GPData> values;
  std::vector<JobMessage> messages;
};

// A geoprocessing service of a server. Each operation is one request. Cheap to copy, and safe to share between threads.
class GPServer {
 public:
  // Fails unless the service answers. `name` includes its folder: "System/CachingTools".
  static HRESULT Open(const ServerConnection& connection, std::string_view name, GPServer& server);

  bool IsOpen() const { return !url_.empty(); }
  const std::string& Name() const { return name_; }
  const std::string& RestUrl() const { return url_; }
  void SetTimeout(Duration timeout) { rest_.SetTimeout(timeout); }
  // How long a request to the service may take.
  Duration Timeout() const { return rest_.Timeout(); }
  // Asks the service; one that names neither way is a failure.
  HRESULT GetExecutionType(GPExecutionType& type) const;

  // `inputs` go by position; empty ones, and those left off at the end, take their defaults.
  HRESULT SubmitJob(std::string_view task, const std::vector<GPData>& inputs, std::string& job_id) const;
  HRESULT GetJobStatus(std::string_view job_id, JobStatus& status) const;
  // All that the job has written so far. A progress line may read differently from one call to the next.
  HRESULT GetJobMessages(std::string_view job_id, std::vector<JobMessage>& messages) const;
  // The named outputs, or without names all of them in the order of the parameters. Fails for a cancelled job.
  HRESULT GetJobResult(std::string_view job_id, std::vector<GPData>& values,
                       const std::vector<std::string>& names = {}) const;
  // The outputs among `names` that the job has, in that order: fewer values when some are missing, and E_UNEXPECTED
  // when the answer holds no results at all.
  HRESULT GetJobOutputs(std::string_view job_id, const std::vector<std::string>& names,
                        std::vector<GPData>& values) const;
  HRESULT CancelJob(std::string_view job_id) const;

  // Runs the task and waits for it. A task that fails is a failure.
  HRESULT Execute(std::string_view task, const std::vector<GPData>& inputs, GPResult& result) const;

 private:
  std::string JobUrl(std::string_view job_id) const;

  RestConnection rest_;
  std::string name_;
  std::string url_;
};

}  // namespace zandrel
