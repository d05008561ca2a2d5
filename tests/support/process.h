#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

struct ProcessResult {
  int exit_status = -1;  // 128 plus the signal's number when a signal ended it.
  std::string out;
  std::string err;
};

// A program of this build: "zandrel" or "zandrel-server".
std::string BuiltProgram(std::string_view name);

// A running program, found on PATH unless given as a path. It works in `TestFolder()`, and is killed with this object.
class Process {
 public:
  // `environment` holds "NAME=value" entries in addition to the test's own.
  explicit Process(const std::vector<std::string>& command, const std::vector<std::string>& environment = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Id() const { return id_; }
  void Signal(int signal) const;
  // What it has written so far.
  std::string Out() const;
  std::string Err() const;
  ProcessResult Wait();

 private:
  pid_t id_ = -1;
  FileSystemPath out_;
  FileSystemPath err_;
};

inline ProcessResult RunProgram(const std::vector<std::string>& command,
                                const std::vector<std::string>& environment = {}) {
  return Process(command, environment).Wait();
}

// The processes that the process has started and that have not been reaped, by all of its threads.
std::vector<pid_t> ChildProcesses(pid_t parent);

// False once the process has ended, also while it only waits to be reaped.
bool IsRunning(pid_t process);

// How many times longer a step takes in this build than in a plain one: the sanitizers' checks slow every program of
// the build down, the server and its workers as much as the test.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// A bound on the time that something takes, given for a plain build and widened for a slow one. A test that checks
// that a wait is short asks for it within `SlowBuildBound(...)`, never within a fixed time.
constexpr std::chrono::milliseconds SlowBuildBound(std::chrono::milliseconds plain) { return plain * kSlowdown; }

// Polls for something that another process or thread brings about. False after a minute without it, or as much longer
// as the build is slower.
bool Eventually(const std::function<bool()>& condition);

}  // namespace zandrel
