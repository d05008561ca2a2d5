#include "server/jobs/worker_process.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <system_error>

#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "server/jobs/worker.h"

namespace zandrel::server {
namespace {

// The worker gets a process group of its own, so that a terminal's Ctrl-C reaches only the server.
int Spawn(std::string root, int descriptor, pid_t& id) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, descriptor, kWorkerDescriptor);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerDescriptor + 1);

  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // Read once: the answer changes when the program is replaced on disk.
  static const std::string kProgram = ProgramPath().Native();
  std::string program = kProgram;
  std::string worker_option = "--worker";
  std::string root_option = "--root";
  const std::array<char*, 5> arguments = {program.data(), worker_option.data(), root_option.data(), root.data()};
  const int error = posix_spawn(&id, program.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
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
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return FailToStart(error);
  }
  worker = std::make_shared<WorkerProcess>(id, ends[0]);
  return S_OK;
}

WorkerProcess::~WorkerProcess() {
  kill(-id_, SIGKILL);
  TEMP_FAILURE_RETRY(waitpid(id_, nullptr, 0));
}

bool WorkerProcess::HasEnded() const {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

}  // namespace zandrel::server
