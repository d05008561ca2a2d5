#include "platform/framework/data/json.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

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
  EXPECT_THAT(run["outputs"]["out_fonts"].Text(), HasSubstr("DejaVu Sans"));
  EXPECT_EQ(JsonOf(Zandrel({"run", "AvailableFonts", "--validate-only", "--json"}))["outputs"]["out_fonts"].Text(), "");
}

TEST(CommandLine, BadUsageIsExplainedOnStderr) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "AvalableFont"}, "Did you mean AvailableFonts"},
      {{"describe", "fonts"}, "Did you mean AvailableFonts"},
      {{"run", "AvailableFonts", "out_fonts=x"}, "takes no value 'out_fonts'"},
      {{"run", "AvailableFonts", "hunter2"}, "Values are given as name=value.\n"},
      {{"run", "AvailableFonts", "--env", "extent=@absent.txt"}, "absent.txt"},
      {{}, "subcommand"},
  };
  for (const auto& [arguments, explanation] : cases) {
    const ProcessResult result = Zandrel(arguments);
    EXPECT_EQ(result.exit_status, 2) << explanation;
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(explanation));
  }
}

}  // namespace
}  // namespace zandrel
