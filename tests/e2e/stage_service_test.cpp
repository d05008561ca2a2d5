#include "platform/framework/data/json.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The draft of docs/local-server.md, for the sample map: a map service staged by reference for a server.
std::string Draft(std::string_view type = "MapServer") {
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 0, "byReference": true,
  "properties": {{"CallingContext": 0, "includeDataInSDFile": "false"}},
  "itemInfo": {{"title": "Sample", "tags": ["wells", "roads"], "snippet": "Wells and roads"}},
  "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "Sample", "type": "{}", "clusterName": "default", "configuredState": "STARTED",
    "properties": {{}}}}}}]}}}})",
                     (TestFolder() / "data/sample.msd").Text(), type);
}

ProcessResult Stage(const FileSystemPath& draft, const FileSystemPath& output) {
  return RunProgram({BuiltProgram("zandrel"), "run", "StageService", "in_service_definition_draft=" + draft.Text(),
                     "out_service_definition=" + output.Text()});
}

// The names that `7z l -slt` lists.
std::vector<std::string> Listed(const FileSystemPath& archive) {
  const ProcessResult listed = RunProgram({"7z", "l", "-slt", archive.Text()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  std::vector<std::string> names;
  bool entries = false;
  for (const std::string& line : Split(listed.out, '\n')) {
    if (line.starts_with("----------")) entries = true;
    if (entries && line.starts_with("Path = ")) names.push_back(line.substr(7));
  }
  return names;
}

std::vector<std::string> NamesIn(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  EXPECT_OK(folder.List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  return names;
}

class StageServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSampleMap(TestFolder() / "data");
    ASSERT_OK((TestFolder() / "out").CreateDirectories());
  }
  const FileSystemPath draft_ = WriteTestFile("out/sample.sddraft", Draft());
};

TEST_F(StageServiceRun, AMapDraftStagesByReferenceIntoAServiceDefinition) {
  const ProcessResult staged = Stage(draft_, TestFolder() / "out/sample.sd");
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  EXPECT_THAT(
      Listed(TestFolder() / "out/sample.sd"),
      UnorderedElementsAre("manifest.xml", "manifest.json", "serviceconfiguration.json", "kelminfo/iteminfo.xml",
                           "kelminfo/item.pkinfo", "kelminfo/metadata/metadata.xml", "p310/sample.msd"));
  // No staging folder stays, and by reference no data goes into the definition.
  EXPECT_THAT(NamesIn(TestFolder() / "out"), UnorderedElementsAre("sample.sddraft", "sample.sddraft.log", "sample.sd"));

  const ProcessResult manifest =
      RunProgram({"7z", "e", "-so", (TestFolder() / "out/sample.sd").Text(), "manifest.json"});
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(manifest.out, json));
  EXPECT_EQ(json["kind"].AsInt(), 3);
  ASSERT_EQ(json["databases"].Elements().Size(), 1u);
  const JsonValue database = json["databases"].Elements()[0];
  EXPECT_EQ(database["byReference"].AsBool(), true);
  EXPECT_EQ(database["catalogPath"].Text(), (TestFolder() / "data/sample.gpkg").Text());
  EXPECT_EQ(database["datasets"].Elements().Size(), 4u);
}

TEST_F(StageServiceRun, KeepsTheStagingFolderWhenTheSettingSaysSo) {
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));
  const ProcessResult staged = Stage(draft_, TestFolder() / "out/sample.sd");
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  std::vector<std::string> names = NamesIn(TestFolder() / "out");
  ASSERT_EQ(names.size(), 4u);
  const auto folder = std::find_if(names.begin(), names.end(), [](const std::string& n) { return ParseInteger(n); });
  ASSERT_NE(folder, names.end());
  EXPECT_TRUE((TestFolder() / "out" / *folder / "p310/sample.msd").IsFile());
}

TEST_F(StageServiceRun, BadDraftsFailWithAClearErrorAndLeaveNoFile) {
  ASSERT_OK((TestFolder() / "out/folder.sd").CreateDirectories());
  const FileSystemPath lower_case = WriteTestFile("out/lower.sddraft", Draft("mapserver"));
  const struct {
    const char* name;
    FileSystemPath draft, output;
    const char* error;
  } cases[] = {
      {"the type \"mapserver\"", lower_case, TestFolder() / "out/lower.sd", "error 1271:"},
      {"a missing output folder", draft_, TestFolder() / "missing/sample.sd", "error 732:"},
      {"an output that is a folder", draft_, TestFolder() / "out/folder.sd", "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult staged = Stage(c.draft, c.output);
    EXPECT_NE(staged.exit_status, 0);
    EXPECT_THAT(staged.err, HasSubstr(c.error));
    IgnoreFailure((TestFolder() / "out/sample.sddraft.log").Delete());
    EXPECT_THAT(NamesIn(TestFolder() / "out"), UnorderedElementsAre("sample.sddraft", "lower.sddraft", "folder.sd"));
    EXPECT_THAT(NamesIn(TestFolder() / "out/folder.sd"), ::testing::IsEmpty());
    EXPECT_FALSE((TestFolder() / "missing").Exists());
  }
}

}  // namespace
}  // namespace zandrel
