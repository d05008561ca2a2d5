/*
 * Writes text to stderr, ignoring failures, and pairs a "zandrel: reason" line with the exit
 * status.
 */
#include "host/exit_status.h"

#include <fmt/core.h>

#include <cstdio>

namespace zandrel {

void WriteToStderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

ExitStatus Stop(ExitStatus status, std::string_view reason) {
  WriteToStderr(fmt::format("zandrel: {}\n", reason));
  return status;
}

}  // namespace zandrel
