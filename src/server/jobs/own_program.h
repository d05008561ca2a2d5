#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zandrel::server {

// Starts this program again with `arguments` (its own path is put first) and `environment` (each "NAME=value", or null
// for the server's own), in a process group of its own, so that a terminal's Ctrl-C reaches only the server. No signal
// is blocked in it, its standard error goes to its standard output, and `handed`, unless -1, becomes its descriptor
// `handed_as`; every other descriptor above standard error is closed. Gives the errno of a failure, or 0.
int SpawnOwnProgram(std::vector<std::string> arguments, std::vector<std::string>* environment, pid_t& id,
                    int handed = -1, int handed_as = -1);

}  // namespace zandrel::server
