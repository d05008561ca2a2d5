#include "analysis/available_fonts.h"

#include <algorithm>

#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(AvailableFonts, ListsAnInstalledFontOnceInEveryRun) {
  const ComPtr<IGPFunction> tool = MakeComObject<GPKELMAvailableFonts>(nullptr);
  const JsonValue expected =
      JsonObject{{"familyName", "DejaVu Sans"}, {"styleName", "Bold"}, {"fontType", "TTOpenType"}};

  for (int i = 0; i < 2; ++i) {
    ToolRun run(tool);
    ASSERT_OK(run.Execute());
    JsonArray fonts;
    ASSERT_OK(JsonArray::Parse(ToText(run.Outputs().at(0)), fonts));
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), expected), 1);
  }
}

// Nimbus Sans Italic comes in two formats, an OpenType file of PostScript outlines and a Type 1 one: both are listed,
// so that staging, which compares the type too, does not stage a font that the server has.
TEST(AvailableFonts, ListsAFontOnceForEachFormatItIsInstalledIn) {
  ToolRun run(MakeComObject<GPKELMAvailableFonts>(nullptr));
  ASSERT_OK(run.Execute());
  JsonArray fonts;
  ASSERT_OK(JsonArray::Parse(ToText(run.Outputs().at(0)), fonts));
  for (const char* type : {"PSOpenType", "Type1"}) {
    const JsonValue expected = JsonObject{{"familyName", "Nimbus Sans"}, {"styleName", "Italic"}, {"fontType", type}};
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), expected), 1) << type;
  }
}

TEST(AvailableFonts, StopsWhenCancelled) {
  const auto cancel = MakeComObject<CancelTracker>();
  cancel->Cancel();
  ToolRun run(MakeComObject<GPKELMAvailableFonts>(nullptr));
  EXPECT_EQ(run.Execute(cancel.Get()), E_ABORT);
  EXPECT_TRUE(IsEmpty(run.Outputs().at(0)));
}

}  // namespace
}  // namespace zandrel
