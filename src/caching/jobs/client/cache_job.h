#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Decides what the user sees of one message of a job.
using JobMessageRelay = std::function<void(const JobMessage& message, IGPMessages& messages)>;

// Passes on each error.
void RelayJobError(const JobMessage& message, IGPMessages& messages);
// The same without the two lines that end every failed job of the task with that title.
JobMessageRelay RelayJobErrorsButClosingLines(std::string_view title);

// How a tool waits for its job.
struct WaitRules {
  Duration interval = std::chrono::seconds(10);  // Comes before each poll, the first too.
  bool shows_progress = true;
  bool shows_remaining_time = true;
  JobMessageRelay relay = RelayJobError;
  // Each poll relays all messages again, before it asks for the status. Otherwise each is relayed once.
  bool repeats_messages = false;
  // Messages that cannot be read end the wait. Otherwise that is one failed poll.
  bool needs_messages = false;
  // A job that somebody else cancelled gives E_ABORT instead of E_FAIL.
  bool aborts_with_job = false;
};

enum class CachingService {
  kTools,
  kControllersOrTools,  // The second only when the first cannot be opened.
};

// One job that a client tool runs on a caching service: open, submit, announce, follow. Nothing is retried.
class CacheJob {
 public:
  // E_FAIL, with an error in `messages`, when the service cannot be opened.
  HRESULT Open(const ServerConnection& server, CachingService which, IGPMessages& messages);
  // `title` is how the job's URL names the task.
  HRESULT Submit(std::string_view task, std::string_view title, const std::vector<GPData>& inputs);

  GPServer& Service() { return service_; }
  const std::string& Id() const { return id_; }
  const std::string& Url() const { return url_; }

  // Tells the user where the job's status comes from.
  void Announce(IGPMessages& messages) const;

  // Waits for the end of the job: S_OK if it succeeded. When the user cancels, so is the job, and it is E_ABORT. After
  // thirty failed polls in a row it is E_FAIL, with an error in `messages`, and the job is left running.
  HRESULT Follow(const WaitRules& rules, ITrackCancel* cancel, IGPMessages& messages) const;

 private:
  GPServer service_;
  std::string id_;
  std::string url_;
};

}  // namespace zandrel
