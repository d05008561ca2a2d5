#include "host/run_command.h"

#include "host/console.h"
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
  return Fail(E_INVALIDARG, "The tool takes no value '{}'. {}", name, SuggestNames(name, names));
}

HRESULT ApplyArguments(const RunOptions& options, ToolRun& run) {
  std::string name;
  std::string value;
  for (const std::string& argument : options.environment) {
    RETURN_IF_FAILED(SplitAssignment(argument, name, value));
    run.Environment().Set(name, value);
  }
  for (const std::string& argument : options.values) {
    RETURN_IF_FAILED(SplitAssignment(argument, name, value));
    RETURN_IF_FAILED(CheckIsSettable(run, name));
    IgnoreFailure(run.Set(name, value));  // It fails the run, like any other value that the tool refuses.
  }
  return S_OK;
}

JsonObject ResultToJson(const ToolRun& run, HRESULT hr) {
  JsonObject outputs;
  JsonObject parameters;
  for (IGPParameter* parameter : run.Parameters()) {
    if (parameter->Info().direction == GPDirection::kOutput)
      outputs.Set(parameter->Info().name, parameter->DisplayText());
    parameters.Set(parameter->Info().name, parameter->DisplayText());
  }
  JsonArray messages;
  for (const GPMessage& message : run.Messages().All()) {
    const char* severity = message.IsError() ? "error" : message.IsWarning() ? "warning" : "info";
    messages.Add(JsonObject{{"severity", severity}, {"code", message.code}, {"text", message.text}});
  }
  return {{"hresult", ToString(hr)}, {"outputs", outputs}, {"parameters", parameters}, {"messages", messages}};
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

}  // namespace

ExitStatus RunTool(const RunOptions& options) {
  const std::optional<ToolEntry> entry = FindTool(options.tool);
  if (!entry) return ExitStatus::kBadUsage;
  ComPtr<IGPFunction> tool;
  HRESULT hr = options.server.empty() ? S_OK : EnterServerEnvironment(options.server);
  if (SUCCEEDED(hr)) hr = CreateTool(entry->name, tool);
  if (FAILED(hr)) return Stop(ExitStatus::kFailed, DescribeFailure(hr));

  const ComPtr<Console> console = MakeComObject<Console>();
  ToolRun run(tool, [&](int, const GPMessage& message) { console->Print(message); });
  if (hr = ApplyArguments(options, run); FAILED(hr)) return Stop(ExitStatus::kBadUsage, DescribeFailure(hr));
  hr = options.validate_only ? run.Validate() : run.Execute(console.Get());
  console->HideProgress();

  if (options.as_json) {
    fmt::print("{}\n", ResultToJson(run, hr).ToString(JsonStyle::kIndented));
  } else {
    PrintValues(run, options.validate_only);
  }
  if (SUCCEEDED(hr)) return ExitStatus::kSuccess;
  return console->Continue() ? ExitStatus::kFailed : ExitStatus::kCancelled;
}

}  // namespace zandrel
