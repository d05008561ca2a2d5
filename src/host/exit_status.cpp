#include "host/exit_status.h"

#include <fmt/core.h>

namespace zandrel {

ExitStatus Stop(ExitStatus status, std::string_view reason) {
  fmt::print(stderr, "zandrel: {}\n", reason);
  return status;
}

}  // namespace zandrel
