/*
 * Starts programs with their output going to two files, and reads those files back as text.
 * `Wait()` reaps the program and returns its status with both outputs; an object that was never
 * waited for kills and reaps its program when it goes. Both rely on `id_`, where -1 means that
 * there is nothing left to signal or reap. The free functions look at processes through /proc, so
 * they also work for ones that this process did not start.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/framework/settings/environment.h"
#include "support/testing.h"

namespace zandrel {
namespace {

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  // The null marks the end of the array for posix_spawnp. The pointers lead into `texts`, which
  // must outlive their use.
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string BuiltProgram(std::string_view name) { return (ProgramPath().Parent().Parent() / "bin" / name).Text(); }

Process::Process(const std::vector<std::string>& command, const std::vector<std::string>& environment)
    : out_(TestFolder().Parent() / (ToString(NewGuid()) + ".out")), err_(out_.WithExtension(".err")) {
  std::vector<std::string> variables = environment;
  // The inherited variables come last, so that a lookup which takes the first match, as getenv
  // does, finds the caller's value for a name that occurs twice.
  for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, TestFolder().Text().c_str());
  // A program that reads its input meets the end at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A file, unlike a pipe, never fills up and blocks the program, and `Out()` can read it while
  // the program still runs.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.Text().c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.Text().c_str(), O_WRONLY | O_CREAT, 0600);
  const int error =
      posix_spawnp(&id_, command[0].c_str(), &actions, nullptr, Pointers(command).data(), Pointers(variables).data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number and does not set errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), command[0]);
}

Process::~Process() {
  if (id_ < 0) return;
  Signal(SIGKILL);
  waitpid(id_, nullptr, 0);
}

void Process::Signal(int signal) const {
  // The check matters: kill with -1 would signal every process that this one may signal.
  if (id_ > 0) kill(id_, signal);
}

std::string Process::Out() const { return ReadTestFile(out_); }

std::string Process::Err() const { return ReadTestFile(err_); }

ProcessResult Process::Wait() {
  int status = 0;
  // `id_` is cleared before the wait, so the destructor cannot signal a number that the system has
  // since given to another process. A second call returns an empty result with status -1.
  if (id_ < 0 || waitpid(std::exchange(id_, -1), &status, 0) < 0) return {};
  // A program that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Out(), Err()};
}

std::vector<pid_t> ChildProcesses(pid_t parent) {
  std::vector<FileSystemPath> threads;
  std::vector<pid_t> ids;
  if (FAILED(FileSystemPath(fmt::format("/proc/{}/task", parent)).List(threads))) return ids;
  // Linux lists children under the thread that started them, so one thread's file is not enough. A
  // thread that ends meanwhile adds nothing.
  for (const FileSystemPath& thread : threads) {
    std::ifstream children((thread / "children").Text());
    for (pid_t id = 0; children >> id;) ids.push_back(id);
  }
  return ids;
}

bool IsRunning(pid_t process) {
  std::ifstream stat(fmt::format("/proc/{}/stat", process));
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the name, which is in parentheses and may hold any character.
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z' &&
         line[name_end + 2] != 'X';
}

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + SlowBuildBound(std::chrono::minutes(1));
  while (!condition()) {
    // The deadline is checked only between two calls, so the condition is tried at least once, and
    // a slow one can overrun the bound.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zandrel
