#include "platform/framework/data/json.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ProcessResult Zandrel(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BuiltProgram("zandrel"));
  return RunProgram(arguments);
}

JsonValue JsonOf(const ProcessResult& result) {
  JsonValue json;
  EXPECT_OK(JsonValue::Parse(result.out, json)) << result.err;
  return json;
}

TEST(CommandLine, ListsDescribesAndRunsInJson) {
  const JsonValue identity = JsonObject{{"name", "AvailableFonts"},
                                        {"class", "GPKELMAvailableFonts"},
                                        {"clsid", "{01E4C3C7-E793-443A-8237-4D455BE6EE6D}"}};
  const JsonArray tools = JsonOf(Zandrel({"tools", "--json"})).Elements();
  EXPECT_EQ(std::count(tools.begin(), tools.end(), identity), 1);

  EXPECT_EQ(JsonOf(Zandrel({"describe", "availablefonts", "--json"}))["parameters"].ToString(),
            R"([{"name":"out_fonts","displayName":"Available Fonts","direction":"output","kind":"derived",)"
            R"("type":"string","default":"","choices":[]}])");

  const JsonValue run = JsonOf(Zandrel({"run", "AvailableFonts", "--json"}));
  EXPECT_EQ(run["hresult"].Text(), "0x00000000");
  EXPECT_EQ(run["succeeded"], JsonValue(true));
  EXPECT_THAT(run["outputs"]["out_fonts"].Text(), HasSubstr("DejaVu Sans"));
  EXPECT_EQ(JsonOf(Zandrel({"run", "AvailableFonts", "--validate-only", "--json"}))["outputs"]["out_fonts"].Text(), "");
}

TEST(CommandLine, BadUsageIsExplainedOnStderr) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "AvalableFont"}, "Did you mean AvailableFonts"},
      {{"describe", "fonts"}, "Did you mean AvailableFonts"},
      {{"run", "AvailableFonts", "out_fonts=x"}, "takes no value 'out_fonts': it takes no values at all."},
      {{"run", "SignInToPortal", "usernam=x"}, "takes no value 'usernam'. Did you mean username"},
      {{"run", "AvailableFonts", "hunter2"}, "Values are given as name=value.\n"},
      {{"run", "AvailableFonts", "--env", "extent=@absent.txt"}, "absent.txt"},
      {{"run", "SignInToPortal", "password=@hunter2"}, "'password' begins with"},
      {{"run", "SignInToPortal", "--password=hunter2"}, "'--password' is not expected"},
      {{"run", "password=hunter2"}, "Name the tool"},
      {{"describe", "SignInToPortal", "password=hunter2"}, "'password' is not expected"},
      {{"rnu", "AvailableFonts"}, "Did you mean run"},
      {{}, "subcommand"},
  };
  for (const auto& [arguments, explanation] : cases) {
    const ProcessResult result = Zandrel(arguments);
    EXPECT_EQ(result.exit_status, 2) << explanation;
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(explanation));
    EXPECT_THAT(result.err, Not(HasSubstr("hunter2")));
  }
}

TEST(CommandLine, AFailureIsStatusOneAndStillAnswersInJson) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "SignInToPortal", "username=a", "password=hunter2", "--json"}, "no active portal"},
      {{"run", "AvailableFonts", "--server", "absent", "--json"}, "not the folder of a server"},
  };
  for (const auto& [arguments, explanation] : cases) {
    const ProcessResult result = Zandrel(arguments);
    const JsonValue json = JsonOf(result);
    EXPECT_EQ(result.exit_status, 1) << explanation;
    EXPECT_THAT(json["hresult"].Text(), ::testing::StartsWith("0x8"));
    EXPECT_EQ(json["succeeded"], JsonValue(false));
    EXPECT_THAT(json["messages"].ToString(), HasSubstr(explanation));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("hunter2")));
  }
}

// Staging shows its step on the progressor. Through a pseudo-terminal the line is drawn; with --json, or into a pipe,
// only the messages are written.
TEST(CommandLine, DrawsTheProgressLineOnATerminalOnly) {
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath draft = WriteTestFile("sample.sddraft", fmt::format(R"({{"manifest": {{
    "kind": 1, "serverType": 0, "byReference": true, "properties": {{"CallingContext": 0}},
    "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
    "configurations": [{{"folderName": "", "service": {{"serviceName": "Sample", "type": "MapServer",
      "clusterName": "default", "configuredState": "STARTED", "properties": {{}}}}}}]}}}})",
                                                                           (TestFolder() / "data/sample.msd").Text()));
  const auto stage = [&](std::string_view name, std::string_view more) {
    return fmt::format("'{}' run StageService in_service_definition_draft='{}' out_service_definition='{}' {}",
                       BuiltProgram("zandrel"), draft.Text(), (TestFolder() / name).Text(), more);
  };
  const auto on_terminal = [](const std::string& line) {
    const ProcessResult result = RunProgram({"script", "-q", "-e", "-c", line, "/dev/null"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    return result.out;
  };
  EXPECT_THAT(on_terminal(stage("a.sd", "")), HasSubstr("\rCreating service definition"));
  EXPECT_THAT(on_terminal(stage("b.sd", "--json")), Not(HasSubstr("\x1b[K")));
  const ProcessResult piped = RunProgram({"sh", "-c", stage("c.sd", "")});
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("\x1b[K")));
  EXPECT_TRUE((TestFolder() / "c.sd").IsFile());
}

TEST(CommandLine, ALostResultFailsTheRunButALostMessageDoesNot) {
  const std::pair<std::string, int> cases[] = {
      {"describe AvailableFonts >/dev/full", 1},
      {"tools --json >/dev/full", 1},  // More than a buffer holds.
      {"run AvailableFonts --env unknown=1 2>/dev/full", 0},
      {"run SignInToPortal 2>/dev/full", 1},
  };
  for (const auto& [line, status] : cases) {
    EXPECT_EQ(RunProgram({"sh", "-c", "\"$0\" " + line, BuiltProgram("zandrel")}).exit_status, status) << line;
  }
}

}  // namespace
}  // namespace zandrel
