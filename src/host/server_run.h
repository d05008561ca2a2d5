#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/client/admin/server_admin.h"

namespace zandrel {

// A tool run here as the server in whose environment it runs would run it, held by that server as a job: the server
// hands out the job's ID, which then stands in the environment, hears a heartbeat while the tool runs, and is told how
// it ended. A client that dies under the tool falls silent, and the server settles what the tool was making as that of
// a lost job.
class ServerRun {
 public:
  ServerRun() = default;
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;
  // Closes a run that is still open as failed.
  ~ServerRun() { Close(false); }

  HRESULT Open(std::string_view tool);
  void Close(bool succeeded);

 private:
  void Beat(int seconds);

  ServerAdmin admin_;
  std::string job_id_;
  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::jthread beats_;
};

}  // namespace zandrel
