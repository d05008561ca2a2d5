#pragma once

#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

// Runs the tool as the server would, with ZANDREL_FAIL_AT set to `count`: its Nth file write, rename or HTTP call fails
// (none for 0). `fault` is the line of the fault that the run reached, if any.
inline ToolOutcome RunWithFault(const TestServer& server, const std::string& tool, std::vector<std::string> arguments,
                                int count, std::string& fault) {
  arguments.insert(arguments.begin(), {BuiltProgram("zandrel"), "run", tool, "--json"});
  arguments.insert(arguments.end(), {"--server", server.Root().Text()});
  const ProcessResult result = RunProgram(arguments, {fmt::format("ZANDREL_FAIL_AT={}", count)});
  std::smatch found;
  static const std::regex line("Injected fault: [^\n]*");
  fault = std::regex_search(result.err, found, line) ? found.str() : "";
  ToolOutcome outcome{result.exit_status};
  if (FAILED(JsonObject::Parse(result.out, outcome.json))) {
    ADD_FAILURE() << "zandrel ended with " << result.exit_status << " and no result: " << result.err;
  }
  return outcome;
}

}  // namespace zandrel
