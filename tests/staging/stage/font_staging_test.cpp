/*
 * Stages a sample map labelled in chosen fonts by running the built program, then looks in the
 * resulting archive for the font files. Client and server each get a fontconfig file of their own,
 * so the test decides which fonts each side knows. Stage and Listing share a folder name: the
 * first writes town.sd there and the second lists it with 7z. The last test calls the parsing and
 * the selection directly, with no server or process. The fixture needs python3 with fontTools, 7z
 * and the system's DejaVu fonts.
 */
#include "staging/stage/font_staging.h"

#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The search resumes one character after a match, so overlapping matches count too: "aaa" holds
// "aa" twice.
int Occurrences(const std::string& text, std::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu";
constexpr char kType1Fonts[] = "/usr/share/fonts/type1/urw-base35";

// A font configuration that knows only these folders.
FileSystemPath WriteFontConfiguration(const std::string& name, const std::vector<std::string>& folders) {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const std::string& folder : folders) xml += "  <dir>" + folder + "</dir>\n";
  // The cache folder carries the configuration's name, which keeps the client's font cache apart
  // from the server's.
  xml += "  <cachedir>" + (TestFolder() / (name + "-cache")).Text() + "</cachedir>\n</fontconfig>\n";
  const FileSystemPath path = TestFolder() / (name + ".conf");
  EXPECT_OK(path.Write(xml));
  return path;
}

// DejaVu Sans under another family name, with the embedding permissions `fs_type`.
void WriteRenamedFont(const FileSystemPath& folder, const std::string& family, int fs_type) {
  const std::string file = ReplaceAll(family, " ", "") + ".ttf";
  // The placeholders are filled in order: source folder, family, PostScript name, permissions,
  // target folder, file name. Name records 1, 4 and 16 hold the family and full names that a
  // lookup goes by. Record 6 is the PostScript name, which may not contain spaces, hence the
  // family without them.
  const std::string script = fmt::format(R"(
from fontTools.ttLib import TTFont
font = TTFont("{}/DejaVuSans.ttf")
for record in list(font["name"].names):
    if record.nameID in (1, 4, 16):
        record.string = "{}"
    elif record.nameID == 6:
        record.string = "{}"
font["OS/2"].fsType = {}
font.save("{}/{}")
)",
                                         kDejaVu, family, ReplaceAll(family, " ", ""), fs_type, folder.Text(), file);
  const ProcessResult result = RunProgram({"/usr/bin/python3", "-c", script});
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

// The server knows only DejaVu. This side knows DejaVu, the Type 1 fonts, and two fonts of its own: one that may be
// embedded and one that may not.
class FontStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileSystemPath own = TestFolder() / "own-fonts";
    ASSERT_OK(own.CreateDirectories());
    // An fsType of 0 allows embedding without limits, while 2 marks a font whose licence forbids
    // it.
    WriteRenamedFont(own, "Zandrel Free Sans", 0);
    WriteRenamedFont(own, "Zandrel Locked Sans", 2);
    client_fonts_ = WriteFontConfiguration("client", {kDejaVu, kType1Fonts, own.Text()});
  }

  // The sample map, its layers labelled in these families, staged for the server by `zandrel run`.
  ToolOutcome Stage(const std::vector<std::string>& families, const std::string& name) const {
    const FileSystemPath msd = WriteSampleMap(TestFolder() / name);
    MapDocument document;
    EXPECT_OK(MapDocument::Load(msd, document));
    for (size_t i = 0; i < families.size(); ++i) {
      // The index wraps round, so a list longer than the layers gives some layers a second label:
      // with three layers, the fourth family goes to the first one.
      Layer& layer = document.maps[0].layers[i % document.maps[0].layers.size()];
      layer.labels.push_back({.symbol = {.font_family = families[i], .font_style = "Regular"}, .text = "x"});
    }
    EXPECT_OK(document.Save(msd));
    ServiceDraft draft = ServiceDraft::Create("Town", "", "MapServer", ServerType::kServer);
    draft.Manifest().properties.Set("serverConnectionString", server_.Root().Text());
    draft.Manifest().resources[0].document_path = msd.Text();
    draft.Manifest().resources[0].map_uri = "Layers";
    const FileSystemPath draft_path = TestFolder() / name / "town.sddraft";
    EXPECT_OK(draft.Save(draft_path));
    // Staging runs in a process of its own so that it can have its own FONTCONFIG_FILE, apart from
    // the settings of the test and the server.
    const ProcessResult result =
        RunProgram({BuiltProgram("zandrel"), "run", "StageService", "in_service_definition_draft=" + draft_path.Text(),
                    "out_service_definition=" + draft_path.WithExtension(".sd").Text(), "--json"},
                   // The client waits for the server's list of fonts in real time: a test server's shortened waits
                   // would give up on a busy machine and stage every font.
                   {"FONTCONFIG_FILE=" + client_fonts_.Native(), "ZANDREL_TIME_SCALE=1"});
    // The exit status is passed on unchecked, as judging it is left to the caller. The output has
    // to be JSON even when staging fails.
    ToolOutcome outcome{result.exit_status};
    EXPECT_OK(JsonObject::Parse(result.out, outcome.json)) << result.err;
    return outcome;
  }

  // The name has to be one that was given to Stage before; the archive in that folder is always
  // town.sd, after the draft.
  static std::string Listing(const std::string& name) {
    const ProcessResult listed = RunProgram({"7z", "l", (TestFolder() / name / "town.sd").Native()});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    return listed.out;
  }

  FileSystemPath client_fonts_;
  // This initializer runs before SetUp, so the server's configuration is on disk before the server
  // starts. The client's is written in SetUp, because its own fonts must be made first.
  TestServer server_{{}, {"FONTCONFIG_FILE=" + WriteFontConfiguration("server", {kDejaVu}).Native()}};
};

TEST_F(FontStaging, StagesTheFontsThatTheServerLacksAndMayBeEmbedded) {
  // The families cover three fates: one font that only the client has, named twice, one that the
  // server has too, and one that may not be embedded.
  const ToolOutcome outcome =
      Stage({"Zandrel Free Sans", "DejaVu Sans", "Zandrel Locked Sans", "Zandrel Free Sans"}, "town");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_THAT(Listing("town"), AllOf(HasSubstr("p310/font_zandrelfreesans.ttf"), Not(HasSubstr("font_dejavu")),
                                     Not(HasSubstr("font_zandrellocked"))));
  // A font that may not travel is left out without a word.
  EXPECT_FALSE(outcome.HasMessage(1472)) << outcome.Messages();
}

TEST_F(FontStaging, NeverStagesAType1FontAndSaysSoOnce) {
  const ToolOutcome outcome = Stage({"Nimbus Sans", "P052", "Zandrel Free Sans"}, "type1");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  const std::string listing = Listing("type1");
  EXPECT_THAT(listing, AllOf(HasSubstr("font_zandrelfreesans.ttf"), Not(HasSubstr(".t1"))));
  // Two Type 1 families are used, Nimbus Sans and P052, yet the warning comes once for both.
  EXPECT_EQ(Occurrences(outcome.Messages("warning"), "do not travel"), 1) << outcome.Messages();
}

TEST_F(FontStaging, StagesEveryFontThatMayTravelWhenTheSettingSaysSo) {
  // The setting must be written before Stage starts the process that reads it. It brings in DejaVu
  // Sans, which the server already has, but does not lift the ban on the locked font.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "AlwaysStageFonts", 1));
  const ToolOutcome outcome = Stage({"DejaVu Sans", "Zandrel Locked Sans"}, "always");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_THAT(Listing("always"), AllOf(HasSubstr("font_dejavusans.ttf"), Not(HasSubstr("font_zandrellocked"))));
}

TEST(ServerFonts, ReadsTheTaskAnswerAndTellsFontsApartByAllThreeNames) {
  staging::ServerFonts fonts;
  ASSERT_OK(staging::ParseAvailableFontsJSON(
      R"([{"familyName": "A", "styleName": "Bold", "fontType": "TrueType"},
          {"familyName": "A", "styleName": "Bold", "fontType": "TrueType"},
          {"familyName": "A", "styleName": "bold", "fontType": "TrueType"},
          {"familyName": "A", "styleName": "Bold"}])",
      fonts));
  // The second entry repeats the first, "bold" differs from "Bold" by case and so counts as a font
  // of its own, and the entry without a fontType adds none: two remain.
  EXPECT_EQ(fonts.size(), 2U);
  // An object in place of an array is refused. The set must come through this failure unchanged,
  // since the selection below still needs "A Bold" in it.
  EXPECT_TRUE(FAILED(staging::ParseAvailableFontsJSON(R"({"familyName": "A"})", fonts)));

  const MapFont bold{.info = {"A", "Bold", FontType::kTrueType}, .files = {FileSystemPath("/a.ttf")}};
  const MapFont italic{.info = {"A", "Italic", FontType::kTrueType}, .files = {FileSystemPath("/ai.ttf")}};
  // Bold is dropped because the server has it, and the doubled italic is staged once.
  const staging::FontSelection selection = staging::SelectFontsToStage({bold, italic, italic}, &fonts);
  ASSERT_EQ(selection.to_stage.size(), 1U);
  EXPECT_EQ(selection.to_stage[0].info.style_name, "Italic");
}

}  // namespace
}  // namespace zandrel
