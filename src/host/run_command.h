#pragma once

#include <string>
#include <vector>

#include "host/exit_status.h"

namespace zandrel {

struct RunOptions {
  std::string tool;
  std::vector<std::string> values;       // "name=value" or "name=@file".
  std::vector<std::string> environment;  // "name=value".
  std::string server;                    // The root folder of a local server; may be empty.
  bool validate_only = false;
  bool as_json = false;
};

// `zandrel run`.
ExitStatus RunTool(const RunOptions& options);

}  // namespace zandrel
