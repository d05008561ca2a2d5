#include "host/run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/console.h"
#include "host/job_scratch.h"
#include "host/server_run.h"
#include "host/suggestions.h"
#include "host/tool_listing.h"
#include "platform/client/admin/enter_server.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel {
namespace {

// The failure never quotes the argument, which may be a password that lost its name.
HRESULT SplitAssignment(const std::string& argument, std::string& name, std::string& value) {
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) return Fail(E_INVALIDARG, "Values are given as name=value.");
  name = argument.substr(0, equals);
  value = argument.substr(equals + 1);
  return S_OK;
}

// Replaces "@file" by what the file holds.
HRESULT ExpandFileName(std::string& value) {
  if (!value.starts_with('@')) return S_OK;
  RETURN_IF_FAILED(FileSystemPath(value.substr(1)).Read(value));
  while (value.ends_with('\n') || value.ends_with('\r')) value.pop_back();
  return S_OK;
}

HRESULT CheckIsSettable(const ToolRun& run, const std::string& name) {
  std::vector<std::string> names;
  for (IGPParameter* parameter : run.Parameters()) {
    if (parameter->Info().kind == GPParameterKind::kDerived) continue;
    if (EqualsNoCase(parameter->Info().name, name)) return S_OK;
    names.push_back(parameter->Info().name);
  }
  if (names.empty()) return Fail(E_INVALIDARG, "The tool takes no value '{}': it takes no values at all.", name);
  return Fail(E_INVALIDARG, "The tool takes no value '{}'. {}", name, SuggestNames(name, names));
}

HRESULT ApplySetting(const std::string& argument, ToolRun& run) {
  std::string name, value;
  RETURN_IF_FAILED(SplitAssignment(argument, name, value));
  RETURN_IF_FAILED(ExpandFileName(value));
  constexpr std::string_view kKnown[] = {GPEnvironment::kScratchWorkspace, GPEnvironment::kExtent,
                                         GPEnvironment::kCellSize,         GPEnvironment::kOutputCoordinateSystem,
                                         GPEnvironment::kWorkspace,        GPEnvironment::kExtentType,
                                         GPEnvironment::kOverwriteOutput,  GPEnvironment::kParallelParts};
  if (std::none_of(std::begin(kKnown), std::end(kKnown),
                   [&](std::string_view known) { return EqualsNoCase(name, known); })) {
    WriteToStderr(fmt::format("warning: No tool reads the setting '{}'. There are {}.\n", name,
                              Join(std::vector<std::string>(std::begin(kKnown), std::end(kKnown)), ", ")));
  }
  run.Environment().Set(name, value);
  return S_OK;
}

HRESULT ApplyValue(const std::string& argument, ToolRun& run) {
  std::string name, value;
  RETURN_IF_FAILED(SplitAssignment(argument, name, value));
  RETURN_IF_FAILED(CheckIsSettable(run, name));
  const HRESULT hr = ExpandFileName(value);
  if (FAILED(hr) && run.FindParameter(name)->Value().DataType() == GPDataType::kHiddenString) {
    // What was taken for a file's name may be the secret itself.
    return Fail(hr, "The value of '{}' begins with \"@\", so it must name a file, but no such file can be read.", name);
  }
  RETURN_IF_FAILED(hr);
  IgnoreFailure(run.Set(name, value));  // It fails the run, like any other value that the tool refuses.
  return S_OK;
}

HRESULT ApplyArguments(const RunOptions& options, ToolRun& run) {
  for (const std::string& argument : options.environment) RETURN_IF_FAILED(ApplySetting(argument, run));
  for (const std::string& argument : options.values) RETURN_IF_FAILED(ApplyValue(argument, run));
  return S_OK;
}

void PrintJson(HRESULT hr, const std::vector<IGPParameter*>& values, const std::vector<GPMessage>& told) {
  JsonObject outputs;
  JsonObject parameters;
  for (IGPParameter* parameter : values) {
    const GPParameterInfo& info = parameter->Info();
    if (info.direction == GPDirection::kOutput) outputs.Set(info.name, parameter->DisplayText());
    parameters.Set(info.name, parameter->DisplayText());
  }
  JsonArray messages;
  for (const GPMessage& message : told) {
    const char* severity = message.IsError() ? "error" : message.IsWarning() ? "warning" : "info";
    messages.Add(JsonObject{{"severity", severity}, {"code", message.code}, {"text", message.text}});
  }
  // The outputs of a failed run are what the tool had set before it failed, such as the folder of a partial export.
  const JsonObject result{{"hresult", ToString(hr)},
                          {"succeeded", SUCCEEDED(hr)},
                          {"outputs", outputs},
                          {"parameters", parameters},
                          {"messages", messages}};
  fmt::print("{}\n", result.ToString(JsonStyle::kIndented));
}

ExitStatus FailToStart(HRESULT hr, bool as_json) {
  const std::string reason = DescribeFailure(hr);
  if (as_json) PrintJson(hr, {}, {GPMessage{GPMessageType::kError, 0, reason}});
  return Stop(ExitStatus::kFailed, reason);
}

// A tool's only output stands bare, so that it can be piped on. Several stand as name=value.
void PrintValues(const ToolRun& run, bool all_parameters) {
  std::vector<IGPParameter*> shown = run.Parameters();
  std::erase_if(shown, [&](IGPParameter* p) { return !all_parameters && p->Info().direction != GPDirection::kOutput; });
  for (IGPParameter* parameter : shown) {
    const std::string text = parameter->DisplayText();
    if (text.empty()) continue;
    fmt::print("{}{}\n", shown.size() == 1 && !all_parameters ? "" : parameter->Info().name + '=', text);
    for (const std::string& label : parameter->Info().domain.labels) fmt::print("  # {}\n", label);
  }
}

// Files 0600, folders 0700.
constexpr mode_t kServerFilesMask = 077;

constexpr std::string_view kNotHeld =
    "The server cannot be reached ({}), so this run is not held as a job: the tool runs without it, and what it makes "
    "on the server is not removed if the run is cut short.";

// A server that does not answer holds no job. The tool runs all the same, so that its own handling of a server that it
// cannot reach (its attempts again, and its messages) is what the user sees.
bool IsUnreachable(HRESULT hr) { return hr == E_CANNOTCONNECT || hr == E_TIMEOUT; }

// What the tool makes on the server is then the job's, and goes if this process dies before the tool has ended. A
// run that the server took as lost is stopped, since what it makes from then on would be nobody's.
HRESULT OpenServerRun(std::string_view tool, ServerRun& server_run, Console& console,
                      std::optional<GPMessage>& not_held) {
  const HRESULT hr = server_run.Open(tool, [&console] { console.Cancel(); });
  if (!IsUnreachable(hr)) return hr;
  not_held = GPMessage{GPMessageType::kWarning, 0, fmt::format(kNotHeld, DescribeFailure(hr))};
  ClearErrorInfo();
  return S_OK;
}

}  // namespace

ExitStatus RunTool(const RunOptions& options) {
  const std::optional<ToolEntry> entry = FindTool(options.tool);
  if (!entry) return ExitStatus::kBadUsage;
  ComPtr<IGPFunction> tool;
  // The progress line is for a person at a terminal; a program that reads the JSON, or a log, gets the messages alone.
  const ComPtr<Console> console = MakeComObject<Console>(isatty(STDERR_FILENO) != 0 && !options.as_json);
  // Run as the server would, the tool writes into the server's folders, where all is private to the server's user, as
  // what the server's own processes make is.
  if (!options.server.empty()) umask(kServerFilesMask);
  HRESULT hr = options.server.empty() ? S_OK : EnterServerEnvironment(options.server);
  ServerRun server_run;
  std::optional<GPMessage> not_held;
  if (SUCCEEDED(hr) && !options.server.empty()) hr = OpenServerRun(entry->name, server_run, *console, not_held);
  if (SUCCEEDED(hr)) hr = CreateTool(entry->name, tool);
  if (FAILED(hr)) return FailToStart(hr, options.as_json);

  ToolRun run(tool, [&](int index, const GPMessage& message) { console->Print(index, message); });
  if (not_held) run.Messages().Add(*not_held);
  if (hr = ApplyArguments(options, run); FAILED(hr)) return Stop(ExitStatus::kBadUsage, DescribeFailure(hr));
  const JobScratch scratch(entry->name, run.Environment());
  hr = options.validate_only ? run.Validate() : run.Execute(console.Get());
  console->HideProgress();
  // A tool that the loss stopped, or that would have succeeded, fails for it: what it made on the server is gone.
  if (const HRESULT closed = server_run.Close(SUCCEEDED(hr)); FAILED(closed)) {
    run.Messages().Add({GPMessageType::kError, 0, DescribeFailure(closed)});
    if (SUCCEEDED(hr) || server_run.Lost()) hr = closed;
  }

  if (options.as_json) {
    PrintJson(hr, run.Parameters(), run.Messages().All());
  } else if (SUCCEEDED(hr)) {
    PrintValues(run, options.validate_only);  // A failed run has no result that could be piped on.
  }
  if (SUCCEEDED(hr)) return ExitStatus::kSuccess;
  return console->Continue() || server_run.Lost() ? ExitStatus::kFailed : ExitStatus::kCancelled;
}

}  // namespace zandrel
