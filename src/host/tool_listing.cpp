/*
 * Looks tools up by name and prints them, as text or as JSON, either as a list or one at a time
 * with its parameters. A lookup tries the catalog first, then creating a tool of that name, and
 * otherwise ends in a message with suggestions. A description creates the tool and reads its
 * parameters through a run that is never executed, so the defaults shown are the values that the
 * parameters hold before anything is set.
 */
#include "host/tool_listing.h"

#include "host/suggestions.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel {
namespace {

JsonObject Identity(const ToolEntry& tool) {
  return {{"name", tool.name}, {"class", tool.class_name}, {"clsid", ToString(tool.clsid)}};
}

std::string_view KindName(GPParameterKind kind) {
  return kind == GPParameterKind::kRequired ? "required" : kind == GPParameterKind::kOptional ? "optional" : "derived";
}

JsonObject ParameterToJson(IGPParameter& parameter) {
  const GPParameterInfo& info = parameter.Info();
  JsonArray choices;
  for (const std::string& choice : Choices(info.domain)) choices.Add(choice);
  // The members here are written even when their text or list is empty, whereas the printed form
  // leaves out an empty value list or default. In both forms the fields appear just for a domain
  // that has features.
  JsonObject json{{"name", info.name},
                  {"displayName", info.display_name},
                  {"direction", info.direction == GPDirection::kInput ? "input" : "output"},
                  {"kind", KindName(info.kind)},
                  {"type", DataTypeName(parameter.Value().DataType())},
                  {"default", parameter.DisplayText()},
                  {"choices", choices}};
  if (info.domain.features) json.Set("fields", info.domain.features->Describe());
  return json;
}

void PrintParameter(IGPParameter& parameter) {
  const GPParameterInfo& info = parameter.Info();
  fmt::print("  {}  ({} {}, {})\n      {}\n", info.name, KindName(info.kind),
             info.direction == GPDirection::kInput ? "input" : "output", DataTypeName(parameter.Value().DataType()),
             info.display_name);
  if (const auto choices = Choices(info.domain); !choices.empty())
    fmt::print("      one of: {}\n", Join(choices, ", "));
  if (info.domain.features) fmt::print("      fields: {}\n", info.domain.features->Describe());
  if (const std::string value = parameter.DisplayText(); !value.empty()) fmt::print("      default: {}\n", value);
}

}  // namespace

std::vector<std::string> Choices(const GPDomain& domain) {
  // A true keyword marks the domain as a boolean's: any value list is then passed over, and the
  // true keyword comes first.
  if (!domain.true_keyword.empty()) return {domain.true_keyword, domain.false_keyword};
  std::vector<std::string> choices;
  choices.reserve(domain.choices.size());
  for (const GPData& choice : domain.choices) choices.push_back(ToText(choice));
  return choices;
}

std::optional<ToolEntry> FindTool(std::string_view name) {
  std::vector<std::string> names;
  for (const ToolEntry& tool : ListTools()) {
    if (EqualsNoCase(tool.name, name)) return tool;
    // The list is complete only when no catalog tool matched, which is when the suggestions need
    // it.
    names.push_back(tool.name);
  }
  // A tool that the catalog does not list is still found if it can be created. Its entry is given
  // no class name or class ID, so those keep their defaults.
  if (ComPtr<IGPFunction> stock; SUCCEEDED(CreateTool(name, stock))) {
    return ToolEntry{stock->get_Name(), stock->get_DisplayName()};
  }
  // An argument such as "in=a.csv" in the tool's place means that the name was left out, so
  // nearest names would not help. The status is dropped here, since callers see the empty result
  // and return it themselves.
  Stop(ExitStatus::kBadUsage, Contains(name, "=")
                                  ? "Name the tool before its values."
                                  : fmt::format("There is no tool '{}'. {}", name, SuggestNames(name, names)));
  return std::nullopt;
}

ExitStatus PrintTools(bool as_json) {
  JsonArray json;
  for (const ToolEntry& tool : ListTools()) {
    json.Add(Identity(tool));
    if (!as_json) fmt::print("{:36} {}\n", tool.name, tool.display_name);
  }
  if (as_json) fmt::print("{}\n", json.ToString(JsonStyle::kIndented));
  return ExitStatus::kSuccess;
}

ExitStatus DescribeTool(std::string_view name, bool as_json) {
  const std::optional<ToolEntry> entry = FindTool(name);
  if (!entry) return ExitStatus::kBadUsage;
  ComPtr<IGPFunction> tool;
  if (const HRESULT hr = CreateTool(entry->name, tool); FAILED(hr))
    return Stop(ExitStatus::kFailed, DescribeFailure(hr));
  const ToolRun run(tool);

  if (!as_json) {
    fmt::print("{}: {}\n\n", entry->name, entry->display_name);
    for (IGPParameter* parameter : run.Parameters()) PrintParameter(*parameter);
    return ExitStatus::kSuccess;
  }
  JsonArray parameters;
  for (IGPParameter* parameter : run.Parameters()) parameters.Add(ParameterToJson(*parameter));
  JsonObject json = Identity(*entry);
  json.Set("parameters", parameters);
  fmt::print("{}\n", json.ToString(JsonStyle::kIndented));
  return ExitStatus::kSuccess;
}

}  // namespace zandrel
