/*
 * Checks the short texts that stand for workspaces, datasets and the way data is used.
 */
#include "module/display_texts.h"

#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

TEST(DisplayTexts, AWorkspaceIsShownByItsLastName) {
  const struct {
    const char *location, *text;
  } cases[] = {{R"(C:\data\Parcels.gdb\)", "Parcels.gdb"},
               {R"(\\srv\share\folder)", "folder"},
               {"/data/Parcels.gdb", "Parcels.gdb"},
               {"host/instance", "host/instance"},
               {"", "Unknown"}};
  for (const auto& c : cases) {
    std::string text;
    // Only the empty location returns false, though it still gets a text to show.
    EXPECT_EQ(GetWorkspaceDisplayPath(c.location, text), *c.location != '\0');
    EXPECT_EQ(text, c.text);
  }
}

TEST(DisplayTexts, ADatasetIsShownWithoutItsQualifiers) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kMemory, {}, workspace));
  // The flag marks a query layer: the percent sign goes and a suffix is added. Without it, only
  // the qualifiers are cut.
  EXPECT_EQ(GetDatasetDisplayName("db.owner.%Wells", workspace.get(), true), "Wells (query layer)");
  EXPECT_EQ(GetDatasetDisplayName("db.owner.%Wells", workspace.get(), false), "%Wells");
  // With no workspace the dot isn't taken for a qualifier.
  EXPECT_EQ(GetDatasetDisplayName("wells.csv", nullptr, false), "wells.csv");
}

TEST(DisplayTexts, DataIsReferredToUnlessSomeIsCopied) {
  // An empty list counts as referenced data; each false stands for data that is copied.
  EXPECT_EQ(GetDataReferenceMode({}), "Reference");
  EXPECT_EQ(GetDataReferenceMode({false}), "Value");
  EXPECT_EQ(GetDataReferenceMode({true, false}), "Mixed");
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
