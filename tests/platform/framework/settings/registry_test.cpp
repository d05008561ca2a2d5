/*
 * Covers a registry kept apart by root, with typed values and with keys and names that ignore
 * case, and a helper that maps key paths. Values written under a full key path are read back
 * through the shorter helpers, which fall back on a default where the value is of another type or
 * absent. The test of tree deletion works on a RegistryFile of its own instead of the shared
 * functions.
 */
#include "platform/framework/settings/registry.h"

#include <thread>

#include "platform/framework/settings/registry_file.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;

TEST(Registry, KeepsTypesAndRootsApartAndIgnoresCase) {
  ASSERT_OK(SetRegistryInteger(kUser, R"(SOFTWARE\KELM\Sorvik\Settings)", "TileCount", 12));
  ASSERT_OK(SetRegistryString(kUser, kSettingsKey, "Text", "34"));

  EXPECT_EQ(GetRegInt("tilecount"), 12);
  EXPECT_EQ(GetRegInt("Text", -1), -1);
  EXPECT_EQ(GetRegistryInteger(RegistryRoot::kLocalMachine, kSettingsKey, "TileCount"), std::nullopt);
  EXPECT_EQ(SetRegistryInteger(kUser, std::string(256, 'k'), "", 1), E_INVALIDARG);
  EXPECT_EQ(GetRegistryString(kUser, kSettingsKey, "text"), "34");
  EXPECT_EQ(GetRegistryString(kUser, kSettingsKey, "TileCount"), std::nullopt);
}

TEST(Registry, ProfileStringsAreTextsOfTheirSection) {
  ASSERT_OK(SetRegistryString(kUser, R"(Software\Kelm\Sorvik\Profile\Sharing)", "DumpJSON", "TRUE"));
  ASSERT_OK(SetRegistryInteger(kUser, R"(Software\Kelm\Sorvik\Profile\Sharing)", "Count", 3));
  EXPECT_EQ(GetGlobalProfileString("sharing", "dumpjson", "false"), "TRUE");
  EXPECT_EQ(GetGlobalProfileString("Sharing", "Count", "false"), "false");
  EXPECT_EQ(GetGlobalProfileString("Other", "DumpJSON"), "");
}

TEST(Registry, LosesNoConcurrentWrite) {
  {
    // The threads join when the vector is destroyed at the end of this block, so the reads below
    // start after the last write is done.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([i] { EXPECT_OK(SetRegistryInteger(kUser, kSettingsKey, std::to_string(i), i + 1)); });
    }
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetRegInt(std::to_string(i)), i + 1);
}

TEST(Registry, DeletesATreeButNotItsNamesakes) {
  RegistryFile registry;
  for (const char* key : {R"(a\b)", R"(a\b\c)", "a.1"}) ASSERT_OK(registry.SetValue(kUser, key, "", 1));

  // The tree of A takes a\b and a\b\c with it, while a.1 merely begins with the same letter and
  // stays. The second call finds no such key.
  EXPECT_OK(registry.DeleteRegistryTree(kUser, "A"));

  EXPECT_TRUE(registry.Value(kUser, R"(a\b\c)").IsNull());
  EXPECT_FALSE(registry.Value(kUser, "a.1").IsNull());
  EXPECT_EQ(registry.DeleteRegistryTree(kUser, "a"), E_FILENOTFOUND);
}

TEST(Registry, MapsTheMakersKeysToTheInstallation) {
  const struct {
    const char *path, *mapped;
  } cases[] = {
      {R"(Software\Kelm\Sorvik\Settings)", R"(Software\Kelm\V2\Sorvik\Settings)"},
      {R"(\SOFTWARE\Kelm)", R"(\SOFTWARE\Kelm\V2)"},
      {R"(SOFTWARE\KelmX)", R"(SOFTWARE\Kelm\V2X)"},
      {R"(SOFTWARE\Kelm\v2\Sorvik)", R"(SOFTWARE\Kelm\v2\Sorvik)"},
      {R"(SOFTWARE\Other)", R"(SOFTWARE\Other)"},
  };
  // The version goes in right after Kelm, even inside a longer name, as KelmX becomes Kelm\V2X. It
  // isn't added twice, whatever its case, and an empty version changes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(MapInstallationRegistryPath(c.path, "V2"), c.mapped);
    EXPECT_EQ(MapInstallationRegistryPath(c.path, ""), c.path);
  }
}

}  // namespace
}  // namespace zandrel
