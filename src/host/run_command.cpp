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
                                         GPEnvironment::kOverwriteOutput,  GPEnvironment::kParallelParts,
                                         GPEnvironment::kRasterBlockCells, GPEnvironment::kRasterMemoryCells};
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

// The name of the parameter that a message is on; empty for one on none.
std::string ParameterOf(const GPMessage& message, const std::vector<std::string>& names) {
  if (!message.parameter || *message.parameter < 0 || static_cast<size_t>(*message.parameter) >= names.size())
    return "";
  return names[*message.parameter];
}

std::vector<std::string> NamesOf(const std::vector<IGPParameter*>& parameters) {
  std::vector<std::string> names;
  for (IGPParameter* parameter : parameters) names.push_back(parameter->Info().name);
  return names;
}

// What to show for each choice of a parameter's value list: its label, or the text itself.
std::vector<std::string> ShownChoicesOf(const GPDomain& domain) {
  std::vector<std::string> shown = Choices(domain);
  for (size_t i = 0; i < shown.size() && i < domain.labels.size(); ++i) shown[i] = domain.labels[i];
  return shown;
}

JsonArray ToJsonArray(const std::vector<std::string>& texts) {
  JsonArray array;
  for (const std::string& text : texts) array.Add(text);
  return array;
}

// What validation left of each parameter, by name: {"value", "enabled", "choices"}, and "labels" where the list has
// them.
JsonObject ValidatedParameters(const std::vector<IGPParameter*>& parameters) {
  JsonObject validated;
  for (IGPParameter* parameter : parameters) {
    const GPParameterInfo& info = parameter->Info();
    JsonObject state{
        {"value", parameter->DisplayText()}, {"enabled", info.enabled}, {"choices", ToJsonArray(Choices(info.domain))}};
    if (!info.domain.labels.empty()) state.Set("labels", ToJsonArray(info.domain.labels));
    validated.Set(info.name, state);
  }
  return validated;
}

void PrintJson(HRESULT hr, const std::vector<IGPParameter*>& values, const std::vector<GPMessage>& told,
               bool validated = false) {
  JsonObject outputs;
  JsonObject parameters;
  for (IGPParameter* parameter : values) {
    const GPParameterInfo& info = parameter->Info();
    if (info.direction == GPDirection::kOutput) outputs.Set(info.name, parameter->DisplayText());
    parameters.Set(info.name, parameter->DisplayText());
  }
  const std::vector<std::string> names = NamesOf(values);
  JsonArray messages;
  for (const GPMessage& message : told) {
    const char* severity = message.IsError() ? "error" : message.IsWarning() ? "warning" : "info";
    const std::string parameter = ParameterOf(message, names);
    messages.Add(JsonObject{{"severity", severity},
                            {"code", message.code},
                            {"text", message.text},
                            {"parameter", parameter.empty() ? JsonValue(nullptr) : JsonValue(parameter)}});
  }
  // The outputs of a failed run are what the tool had set before it failed, such as the folder of a partial export.
  JsonObject result{{"hresult", ToString(hr)},
                    {"succeeded", SUCCEEDED(hr)},
                    {"outputs", outputs},
                    {"parameters", parameters},
                    {"messages", messages}};
  if (validated) result.Set("validation", ValidatedParameters(values));
  fmt::print("{}\n", result.ToString(JsonStyle::kIndented));
}

ExitStatus FailToStart(HRESULT hr, bool as_json) {
  const std::string reason = DescribeFailure(hr);
  if (as_json) PrintJson(hr, {}, {GPMessage{GPMessageType::kError, 0, reason}});
  return Stop(ExitStatus::kFailed, reason);
}

// A tool's only output stands bare, so that it can be piped on. Several stand as name=value, each with the labels of
// its value list under it.
void PrintOutputs(const ToolRun& run) {
  std::vector<IGPParameter*> shown = run.Parameters();
  std::erase_if(shown, [&](IGPParameter* p) { return p->Info().direction != GPDirection::kOutput; });
  for (IGPParameter* parameter : shown) {
    const std::string text = parameter->DisplayText();
    if (text.empty()) continue;
    fmt::print("{}{}\n", shown.size() == 1 ? "" : parameter->Info().name + '=', text);
    for (const std::string& label : parameter->Info().domain.labels) fmt::print("  # {}\n", label);
  }
}

// Every parameter as validation left it: name=value, then "  disabled" for one that is not enabled, and its value
// list, one choice (or its label) to a line.
void PrintValidated(const ToolRun& run) {
  for (IGPParameter* parameter : run.Parameters()) {
    const GPParameterInfo& info = parameter->Info();
    fmt::print("{}={}\n", info.name, parameter->DisplayText());
    if (!info.enabled) fmt::print("  disabled\n");
    for (const std::string& choice : ShownChoicesOf(info.domain)) fmt::print("  # {}\n", choice);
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

  std::vector<std::string> names;  // The run tells messages as they come, each with the parameter that it is on.
  ToolRun run(
      tool, [&](int index, const GPMessage& message) { console->Print(index, message, ParameterOf(message, names)); });
  names = NamesOf(run.Parameters());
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
    PrintJson(hr, run.Parameters(), run.Messages().All(), options.validate_only);
  } else if (options.validate_only) {
    PrintValidated(run);  // Also when validation failed: the values show what it objects to.
  } else if (SUCCEEDED(hr)) {
    PrintOutputs(run);  // A failed run has no result that could be piped on.
  }
  if (SUCCEEDED(hr)) return ExitStatus::kSuccess;
  return console->Continue() || server_run.Lost() ? ExitStatus::kFailed : ExitStatus::kCancelled;
}

}  // namespace zandrel
