#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace zandrel {

// Runs `body` in a copy of this process, which exits with 0 when it returns true.
template <class Body>
pid_t InChildProcess(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  return child;
}

// Waits for the child. The status is that of `waitpid`.
inline int ExitStatusOf(pid_t child) {
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace zandrel
