/*
 * Runs the built program as a child process and checks what its caller sees: the exit status,
 * standard output and standard error, as text and as JSON. Zandrel starts the program and JsonOf
 * parses its standard output. The statuses form a contract: 0 for success, 1 for a run that
 * failed, validation included, and 2 for a command line that could not be used. Where a
 * redirection or a terminal matters, the tests go through sh or script instead.
 */
#include "platform/framework/data/json.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The vector is taken by value, so putting the program in front leaves the caller's list as it was
// and it can be used again. Each element is one argument: "extent=0 0 1 1" needs no quotes.
ProcessResult Zandrel(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BuiltProgram("zandrel"));
  return RunProgram(arguments);
}

// Only standard output is parsed; standard error goes into the failure text, as it is where the
// program explains itself.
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
  // The whole object is compared, so this pins the name, class and clsid together and also that
  // the tool is listed once.
  EXPECT_EQ(std::count(tools.begin(), tools.end(), identity), 1);

  // The tool is found although its name is given in lower case. Comparing the text fixes the order
  // of the members too.
  EXPECT_EQ(JsonOf(Zandrel({"describe", "availablefonts", "--json"}))["parameters"].ToString(),
            R"([{"name":"out_fonts","displayName":"Available Fonts","direction":"output","kind":"derived",)"
            R"("type":"string","default":"","choices":[]}])");

  const JsonValue run = JsonOf(Zandrel({"run", "AvailableFonts", "--json"}));
  EXPECT_EQ(run["hresult"].Text(), "0x00000000");
  EXPECT_EQ(run["succeeded"], JsonValue(true));
  // The machine that runs this needs the DejaVu Sans font installed.
  EXPECT_THAT(run["outputs"]["out_fonts"].Text(), HasSubstr("DejaVu Sans"));
  // Validation alone does not execute the tool, so the derived output that the full run filled
  // stays empty.
  EXPECT_EQ(JsonOf(Zandrel({"run", "AvailableFonts", "--validate-only", "--json"}))["outputs"]["out_fonts"].Text(), "");
}

// A message that validation puts on a parameter names it, on stderr and in JSON; one on none has a null parameter.
TEST(CommandLine, NamesTheParameterThatAMessageIsOn) {
  ASSERT_OK((TestFolder() / "empty").CreateDirectories());
  const std::string folder = "Layout_Templates_Folder=" + (TestFolder() / "empty").Text();
  const ProcessResult text = Zandrel({"run", "ExportWebMap", "Format=XYZ", folder, "--validate-only"});
  EXPECT_EQ(text.exit_status, 1);
  EXPECT_THAT(text.err, HasSubstr("error 800 on Format: The value of 'Format' is not one of: PDF,"));
  EXPECT_THAT(text.err, HasSubstr("warning 1544 on Layout_Templates_Folder: Layout Templates Folder '"));

  const JsonValue json = JsonOf(Zandrel({"run", "ExportWebMap", "Format=XYZ", folder, "--validate-only", "--json"}));
  std::vector<std::pair<int, JsonValue>> on;
  for (const JsonValue& message : json["messages"].Elements()) {
    // A message without an integer code becomes -1, which matches neither expected pair and so
    // shows up as a mismatch.
    on.emplace_back(message["code"].AsInt().value_or(-1), message["parameter"]);
  }
  // The order of the messages is free, but a third one would fail the match.
  EXPECT_THAT(on, ::testing::UnorderedElementsAre(std::pair{800, JsonValue("Format")},
                                                  std::pair{1544, JsonValue("Layout_Templates_Folder")}));
  const JsonArray unplaced = JsonOf(Zandrel({"run", "AvailableFonts", "--json"}))["messages"].Elements();
  // Without this, an empty list would pass the loop below with nothing checked.
  EXPECT_GT(unplaced.Size(), 0u);
  for (const JsonValue& message : unplaced) {
    EXPECT_TRUE(message["parameter"].IsNull()) << message.ToString();
  }
}

// --validate-only shows every parameter as validation left it: the value that it completed, whether it is enabled,
// and the value list that it filled, in text and in JSON. A list stands under its parameter, a choice to a line.
TEST(CommandLine, ValidationShowsValuesEnabledStatesAndValueLists) {
  ASSERT_OK((TestFolder() / "empty").CreateDirectories());
  const std::string folder = "Layout_Templates_Folder=" + (TestFolder() / "empty").Text();
  const ProcessResult text = Zandrel({"run", "ExportWebMap", "Format=png8", folder, "--validate-only"});
  // The value is accepted in lower case, and the empty templates folder, which drew only a warning
  // in the test above, does not make the status 1.
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Format=png8\n  # PDF\n  # PNG32\n"));
  EXPECT_THAT(text.out, HasSubstr("\nLayout_Template=\n  # MAP_ONLY\n"));
  // MatchesRegex has to match the whole output, hence the filler at both ends, while [^\n]* keeps
  // the path on its own line. The format png8 gives the completed file name the extension .png.
  EXPECT_THAT(text.out, ::testing::MatchesRegex("(.|\n)*\nOutput_File=[^\n]*/ExportWebMap_[^\n]*\\.png\n(.|\n)*"));

  const JsonValue json = JsonOf(Zandrel({"run", "ExportWebMap", "Format=png8", folder, "--validate-only", "--json"}));
  EXPECT_EQ(json["validation"]["Layout_Template"].ToString(), R"({"value":"","enabled":true,"choices":["MAP_ONLY"]})");
  EXPECT_EQ(json["validation"]["Format"]["choices"].Elements().Size(), 8u);
  EXPECT_EQ(json["validation"]["Output_File"]["value"], json["outputs"]["Output_File"]);

  // Uploading without a portal to share on leaves the sharing choices disabled; a boolean lists its keywords.
  const FileSystemPath definition = WriteTestFile("a.sd", "x");
  const std::vector<std::string> upload{"run", "UploadServiceDefinition", "in_sd_file=" + definition.Text(),
                                        "in_server=http://127.0.0.1:1/tolvar", "--validate-only"};
  const ProcessResult shown = Zandrel(upload);
  // The state stands between the value and the choices, and an enabled parameter, such as
  // in_override below, has no such line.
  EXPECT_THAT(shown.out, HasSubstr("\nin_my_contents=NO_SHARE_ONLINE\n  disabled\n  # SHARE_ONLINE\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nin_override=USE_DEFINITION\n  # OVERRIDE_DEFINITION\n"));
  std::vector<std::string> with_json = upload;
  with_json.push_back("--json");
  const JsonValue states = JsonOf(Zandrel(with_json))["validation"];
  EXPECT_EQ(states["in_my_contents"]["enabled"], JsonValue(false));
  EXPECT_EQ(states["in_override"]["enabled"], JsonValue(true));
}

TEST(CommandLine, BadUsageIsExplainedOnStderr) {
  // Each case pairs the arguments with a piece of the explanation. The word hunter2 plays a
  // password typed in the wrong place: the program may name the parameter, as in "'password' is
  // not expected", but must not repeat the value. After an @, the text absent.txt is repeated for
  // extent, whereas for password only the parameter is named.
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
    // Standard output stays empty, so a script that reads it cannot take an explanation for a
    // result.
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(explanation));
    EXPECT_THAT(result.err, Not(HasSubstr("hunter2")));
  }
}

TEST(CommandLine, WarnsOfASettingOnlyWhereNoToolReadsIt) {
  // These names are known settings and stay quiet even though AvailableFonts is the tool being
  // run; the misspelt rasterBlokCells below is what draws the warning.
  for (const char* read : {"rasterBlockCells=64", "rasterMemoryCells=0", "parallelParts=2", "extent=0 0 1 1"}) {
    SCOPED_TRACE(read);
    EXPECT_THAT(Zandrel({"run", "AvailableFonts", "--validate-only", "--env", read}).err,
                Not(HasSubstr("No tool reads the setting")));
  }
  EXPECT_THAT(Zandrel({"run", "AvailableFonts", "--validate-only", "--env", "rasterBlokCells=64"}).err,
              HasSubstr("warning: No tool reads the setting 'rasterBlokCells'."));
}

TEST(CommandLine, AFailureIsStatusOneAndStillAnswersInJson) {
  // Unlike bad usage, these command lines are well formed and fail later, so the answer is still
  // JSON on standard output and the status is 1 and not 2.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "SignInToPortal", "username=a", "password=hunter2", "--json"}, "no active portal"},
      {{"run", "AvailableFonts", "--server", "absent", "--json"}, "not the folder of a server"},
  };
  for (const auto& [arguments, explanation] : cases) {
    const ProcessResult result = Zandrel(arguments);
    const JsonValue json = JsonOf(result);
    EXPECT_EQ(result.exit_status, 1) << explanation;
    // A failing HRESULT has its top bit set, which makes 8 the first hex digit here; success was
    // 0x00000000 above.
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
  // The text passes through fmt::format, so each brace of the JSON is doubled and the single {}
  // takes the path of the sample map.
  const FileSystemPath draft = WriteTestFile("sample.sddraft", fmt::format(R"({{"manifest": {{
    "kind": 1, "serverType": 0, "byReference": true, "properties": {{"CallingContext": 0}},
    "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
    "configurations": [{{"folderName": "", "service": {{"serviceName": "Sample", "type": "MapServer",
      "clusterName": "default", "configuredState": "STARTED", "properties": {{}}}}}}]}}}})",
                                                                           (TestFolder() / "data/sample.msd").Text()));
  // The line is read by a shell, so the paths stand in single quotes; a path that held a single
  // quote itself would break it.
  const auto stage = [&](std::string_view name, std::string_view more) {
    return fmt::format("'{}' run StageService in_service_definition_draft='{}' out_service_definition='{}' {}",
                       BuiltProgram("zandrel"), draft.Text(), (TestFolder() / name).Text(), more);
  };
  const auto on_terminal = [](const std::string& line) {
    // script runs the line on a pseudo-terminal, and -e hands on the exit status of the line. Both
    // streams of the program arrive mixed in out, which is why callers look only there.
    const ProcessResult result = RunProgram({"script", "-q", "-e", "-c", line, "/dev/null"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    return result.out;
  };
  EXPECT_THAT(on_terminal(stage("a.sd", "")), HasSubstr("\rCreating service definition"));
  // \x1b[K erases to the end of the line and goes with drawing the progress, so its absence shows
  // that --json turns the drawing off even on a terminal.
  EXPECT_THAT(on_terminal(stage("b.sd", "--json")), Not(HasSubstr("\x1b[K")));
  const ProcessResult piped = RunProgram({"sh", "-c", stage("c.sd", "")});
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("\x1b[K")));
  // The file proves that the staging really ran, so the quiet output above is not that of a run
  // that did nothing.
  EXPECT_TRUE((TestFolder() / "c.sd").IsFile());
}

TEST(CommandLine, ALostResultFailsTheRunButALostMessageDoesNot) {
  // Each write to /dev/full fails for lack of space. Losing the result on standard output turns
  // success into 1, but losing messages leaves the status as it would have been: 0 for the fonts,
  // 1 for the sign-in that fails anyway. A short output may fail only when its buffer is flushed,
  // a long one while it is being written, so both are tried.
  const std::pair<std::string, int> cases[] = {
      {"describe AvailableFonts >/dev/full", 1},
      {"tools --json >/dev/full", 1},  // More than a buffer holds.
      {"run AvailableFonts --env unknown=1 2>/dev/full", 0},
      {"run SignInToPortal 2>/dev/full", 1},
  };
  for (const auto& [line, status] : cases) {
    // The program's path is passed as $0 and quoted inside the script, so it needs no escaping,
    // while the rest of the line is shell text with its redirection.
    EXPECT_EQ(RunProgram({"sh", "-c", "\"$0\" " + line, BuiltProgram("zandrel")}).exit_status, status) << line;
  }
}

}  // namespace
}  // namespace zandrel
