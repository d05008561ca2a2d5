#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/client/admin/server_admin.h"

namespace zandrel {

// A tool run here as the server in whose environment it runs would run it, held by that server as a job: the server
// hands out the job's ID, which then stands in the environment, hears a heartbeat while the tool runs, and is told how
// it ended. A client that dies under the tool falls silent, and the server settles what the tool was making as that of
// a lost job. So does a client that lives but falls silent for as long, as when it is frozen, and one whose server
// starts again under it: such a run does not succeed.
class ServerRun {
 public:
  ServerRun() = default;
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;
  // Closes a run that is still open as failed.
  ~ServerRun() { IgnoreFailure(Close(false)); }

  // `on_lost` is called, on a thread of the run's, once a heartbeat learns that the server took the run as lost.
  HRESULT Open(std::string_view tool, std::function<void()> on_lost);
  // Fails, saying why, when the server took the run as lost, or cannot be told that it ended and so takes it as lost:
  // what the run was making on the server is then removed. S_FALSE when it was closed already.
  HRESULT Close(bool succeeded);
  // Whether a heartbeat has learned that the server took the run as lost.
  bool Lost();

 private:
  void Beat(int seconds);

  ServerAdmin admin_;
  std::string job_id_;
  std::function<void()> on_lost_;
  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  bool lost_ = false;
  std::jthread beats_;
};

}  // namespace zandrel
