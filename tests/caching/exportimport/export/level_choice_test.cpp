/*
 * Feeds texts of single values and ranges to SelectLevels and compares the levels it picks with
 * the expected ones. One test covers texts that find something, read as level IDs, scales or
 * resolutions; the other covers texts that find nothing and the messages told then.
 */
#include "caching/exportimport/export/preparation/level_choice.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// The scales carry fractions so that a rounded input has to match: 8000 finds level 0 at 8000.7,
// and 2000.9 finds level 2 at 2000.1.
const TileCacheInfo kScheme{
    .lods = {{0, 8000.7, 2.1}, {1, 4000.3, 1.05}, {2, 2000.1, 0.5}, {3, 1000, 0.25}, {4, 0.3, 8e-05}}};

bool AllButLevelOne(int level) { return level != 1; }

TEST(SelectLevels, ReadsValuesAndRanges) {
  using enum ExportBy;
  const struct {
    const char* text;
    ExportBy export_by;
    // In the order of the text, not of the scheme: "3,0,3,9" gives 3 and 0, with the repeat and
    // the unknown 9 dropped in silence.
    std::vector<int> levels;
  } cases[] = {
      {"0-3", kLevelId, {0, 2, 3}}, {"3,0,3,9", kLevelId, {3, 0}},   {"2-1e18", kLevelId, {2, 3, 4}},
      {"-1e18-0", kLevelId, {0}},   {"0.5-3", kLevelId, {0, 2}},     {"-0.5-2", kLevelId, {0}},
      {"abc;2", kLevelId, {2}},     {"8000;2000.9", kScale, {0, 2}}, {"8000-1000", kScale, {0, 2, 3}},
      {"0.25", kResolution, {3}},   {"8e-05", kResolution, {4}},     {"0.25-8e-05", kResolution, {3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ComPtr<IGPMessages> messages = NewGPMessages();
    LevelChoice choice;
    ASSERT_OK(SelectLevels(c.text, c.export_by, kScheme, AllButLevelOne, *messages, choice));
    std::vector<int> levels;
    for (const LODInfo& lod : choice.levels) levels.push_back(lod.level);
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(messages->Count(), 0);
  }
}

TEST(SelectLevels, ExplainsAnEmptyChoice) {
  const auto told = [](const char* text, ExportBy export_by) {
    const ComPtr<IGPMessages> messages = NewGPMessages();
    LevelChoice choice;
    EXPECT_EQ(SelectLevels(text, export_by, kScheme, AllButLevelOne, *messages, choice), E_FAIL);
    std::vector<std::string> lines;
    for (const GPMessage& message : messages->All()) lines.push_back(message.text);
    return lines;
  };
  EXPECT_THAT(told("1;-2", ExportBy::kLevelId),
              ElementsAre("Failed to export cache for  Tiles may not be present at level ID = 1",
                          "Failed to export cache for  Tiles may not be present at level ID = -2"));
  EXPECT_THAT(told("1.05", ExportBy::kResolution),
              ElementsAre("Failed to export cache for  Tiles may not be present at resoultion = 1.05"));
  EXPECT_THAT(told("3-0", ExportBy::kLevelId), ElementsAre());
  // 1000 alone is level 3, yet the range beside it starts at 9000, which no level has, and that
  // fails the whole choice.
  EXPECT_THAT(told("1000;9000-1000", ExportBy::kScale), ElementsAre(MessageText(Message::kNoLevelForScale)));
}

}  // namespace
}  // namespace zandrel
