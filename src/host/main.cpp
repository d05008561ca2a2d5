/*
 * Parses the command line, carries out one subcommand and turns the outcome into an exit status.
 * MainWithDelivery wraps Main: it catches exceptions and then checks that stdout took the output.
 * Main binds the options to one RunOptions, parses, and branches on the subcommand. The two
 * registration commands call the tool library's entry points directly, while the others need
 * LoadToolLibrary to succeed first.
 */
#include <CLI/CLI.hpp>

#include "host/run_command.h"
#include "host/suggestions.h"
#include "host/tool_listing.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr const char* kValueHelp = R"(Values:
  name=@file reads the value from a file. Several values are joined by ";".
  A point is "x y", an extent "xmin ymin xmax ymax [wkid]", a feature set a GeoJSON file or a dataset's path.
  A service is its REST URL, or <server folder>/connection.json/[<folder>/]<name>.<type>.

Output:
  Messages go to stderr as they come; one that is on a parameter names it: "error 800 on Format: ...".
  A run prints its outputs on stdout: a single one bare, several as name=value.
  --validate-only prints every parameter as validation left it: name=value, then "  disabled" if it is not
  enabled, then its value list, a choice (or its label) to a line after "  # ".
  --json prints one object: "hresult", "succeeded", "outputs", "parameters" (name: value) and "messages"
  [{"severity", "code", "text", "parameter"}], the parameter null for a message on none; with --validate-only
  also "validation": {name: {"value", "enabled", "choices", and "labels" where the list has them}}.

Exit status: 0 success, 1 the tool failed, 2 bad usage, 130 cancelled.)";

ExitStatus StatusOf(HRESULT hr) {
  return FAILED(hr) ? Stop(ExitStatus::kFailed, DescribeFailure(hr)) : ExitStatus::kSuccess;
}

// The parser's own text would quote an argument that it does not know whole, and its value may be a password.
ExitStatus ExplainUsage(const CLI::App& app, const CLI::ParseError& error) {
  const std::vector<std::string> unknown = app.remaining(/*recurse=*/true);
  // CLI11 reports --help and --version as parse errors with exit code 0, and app.exit prints their
  // text.
  if (error.get_exit_code() == 0 || unknown.empty()) {
    return app.exit(error) == 0 ? ExitStatus::kSuccess : ExitStatus::kBadUsage;
  }
  // Cuts off the value: "pasword=abc" is reported as "pasword". Without a '=' the whole word
  // stays.
  const std::string name = unknown[0].substr(0, unknown[0].find('='));
  // An option, or a stray word after a known command, cannot be a mistyped command, so no names
  // are suggested.
  if (name.starts_with('-') || !app.get_subcommands().empty()) {
    return Stop(ExitStatus::kBadUsage, fmt::format("'{}' is not expected here. See --help.", name));
  }
  std::vector<std::string> commands;
  // The empty filter lists all the declared commands; without an argument the call gives only the
  // parsed ones.
  for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
  return Stop(ExitStatus::kBadUsage, fmt::format("There is no command '{}'. {}", name, SuggestNames(name, commands)));
}

ExitStatus Main(int argc, char** argv) {
  CLI::App app{"Runs Zandrel's geoprocessing tools.", "zandrel"};
  app.set_version_flag("--version", "zandrel " ZANDREL_VERSION);
  // Exactly one command, so at most one of the branches after parsing is taken.
  app.require_subcommand(1);

  RunOptions options;
  CLI::App* tools = app.add_subcommand("tools", "List the tools");
  CLI::App* describe = app.add_subcommand("describe", "Show a tool's parameters");
  CLI::App* run = app.add_subcommand("run", "Run a tool")->footer(kValueHelp);
  const CLI::App* enrol = app.add_subcommand("register", "Write the library's classes into the registry");
  const CLI::App* withdraw = app.add_subcommand("unregister", "Remove them again");
  for (CLI::App* command : {tools, describe, run}) command->add_flag("--json", options.as_json, "Answer in JSON");
  for (CLI::App* command : {describe, run}) command->add_option("TOOL", options.tool, "The tool's name")->required();
  run->add_option("VALUE", options.values, "name=value");
  // Each --env takes a single name=value; otherwise it would swallow the tool's own values that
  // follow it.
  run->add_option("--env", options.environment, "name=value: scratchWorkspace, extent, overwriteOutput ...")
      ->allow_extra_args(false);
  run->add_option("--server", options.server, "Run as the local server with this root folder would")
      ->type_name("DIR")
      ->envname("ZANDREL_SERVER");
  run->add_flag("--validate-only", options.validate_only, "Check and complete the values, but do not execute");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ExplainUsage(app, error);
  }

  if (*enrol) return StatusOf(CallEntryPoint(DefaultToolLibrary(), "kelmDllRegisterServer"));
  if (*withdraw) return StatusOf(CallEntryPoint(DefaultToolLibrary(), "kelmDllUnregisterServer"));
  if (const HRESULT hr = LoadToolLibrary(); FAILED(hr)) return StatusOf(hr);
  if (*tools) return PrintTools(options.as_json);
  if (*describe) return DescribeTool(options.tool, options.as_json);
  // Only "run" is left here, as parsing fails without a command.
  return RunTool(options);
}

// A result that has not reached stdout, for a full disk say, is a failure.
ExitStatus MainWithDelivery(int argc, char** argv) {
  // Stays a failure if Main throws before assigning it.
  ExitStatus status = ExitStatus::kFailed;
  const HRESULT hr = CatchExceptions([&] {
    status = Main(argc, argv);
    return S_OK;
  });
  // Output may still be buffered, so a write error can first show at this flush. Success then
  // becomes 1, while another status, such as 130 for a cancelled run, is kept.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Stop(status == ExitStatus::kSuccess ? ExitStatus::kFailed : status,
                "The result cannot be written to stdout.");
  }
  return FAILED(hr) ? StatusOf(hr) : status;
}

}  // namespace
}  // namespace zandrel

int main(int argc, char** argv) { return static_cast<int>(zandrel::MainWithDelivery(argc, argv)); }
