/*
 * Starts the running program anew as a child process through posix_spawn, with chosen arguments,
 * environment, descriptors, signal mask and process group.
 */
#include "server/jobs/own_program.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "platform/framework/settings/environment.h"

namespace zandrel::server {
namespace {

// The null-terminated list of pointers that posix_spawn takes, into `words`.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  // The pointers lead into the strings themselves, so `words` must outlive them and stay unchanged
  // until the spawn is done.
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int SpawnOwnProgram(std::vector<std::string> arguments, std::vector<std::string>* environment, pid_t& id, int handed,
                    int handed_as) {
  // Read once: the answer changes when the program is replaced on disk.
  static const std::string kProgram = ProgramPath().Native();
  arguments.insert(arguments.begin(), kProgram);
  std::vector<char*> argument_pointers = Pointers(arguments);
  std::vector<char*> environment_pointers;
  if (environment) environment_pointers = Pointers(*environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (handed >= 0) posix_spawn_file_actions_adddup2(&actions, handed, handed_as);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // The actions run in the order added, so `handed` is copied before its original may be closed
  // here. With `handed_as` 3 closing begins at 4; with nothing handed over, at 3.
  posix_spawn_file_actions_addclosefrom_np(&actions, std::max(STDERR_FILENO, handed >= 0 ? handed_as : -1) + 1);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // Without these flags the mask set above would be ignored. The process group attribute is left
  // at its default of 0, which makes the child the leader of a new group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  const int error = posix_spawn(&id, kProgram.c_str(), &actions, &attributes, argument_pointers.data(),
                                environment ? environment_pointers.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace zandrel::server
