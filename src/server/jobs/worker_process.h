#pragma once

#include <sys/types.h>

#include <memory>

#include "platform/framework/files/file_system_path.h"
#include "server/jobs/json_channel.h"

namespace zandrel::server {

// The server's handle on a process that runs tools (see worker.h). The process ends with this object.
class WorkerProcess {
 public:
  static HRESULT Start(const FileSystemPath& server_root, std::shared_ptr<WorkerProcess>& worker);

  WorkerProcess(pid_t id, int descriptor) : id_(id), channel_(descriptor) {}
  ~WorkerProcess();

  JsonChannel& Channel() { return channel_; }
  bool HasEnded() const;

 private:
  pid_t id_;
  JsonChannel channel_;
};

}  // namespace zandrel::server
