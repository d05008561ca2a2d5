/*
 * Starts a worker as this same program at the far end of a socket pair, tells whether it still
 * runs, and kills and reaps it when its handle is destroyed.
 */
#include "server/jobs/worker_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <system_error>

#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "server/jobs/own_program.h"
#include "server/jobs/worker.h"

namespace zandrel::server {
namespace {

int Spawn(const std::string& root, int descriptor, pid_t& id) {
  return SpawnOwnProgram({"--worker", "--root", root}, nullptr, id, descriptor, kWorkerDescriptor);
}

HRESULT FailToStart(int error) {
  return Fail(E_FAIL, "Cannot start a worker process: {}.", std::generic_category().message(error));
}

}  // namespace

HRESULT WorkerProcess::Start(const FileSystemPath& server_root, std::shared_ptr<WorkerProcess>& worker) {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) return FailToStart(errno);
  pid_t id = 0;
  const int error = Spawn(server_root.Text(), ends[1], id);
  // Closed whether or not the spawn worked: while the server held this end too, a worker's death
  // would not show as end of file on ends[0].
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return FailToStart(error);
  }
  worker = std::make_shared<WorkerProcess>(id, ends[0]);
  return S_OK;
}

WorkerProcess::~WorkerProcess() {
  // The negative ID signals the process group that the worker must lead, not just the worker.
  kill(-id_, SIGKILL);
  TEMP_FAILURE_RETRY(waitpid(id_, nullptr, 0));
}

bool WorkerProcess::HasEnded() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended worker unreaped, so its ID cannot pass to another process before the
  // destructor signals it. While it runs, si_pid stays 0.
  return waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

}  // namespace zandrel::server
