/*
 * Tests how the fonts behind a map's labels are gathered and whether each may be embedded. The
 * first test sets permission bits straight on a MapFont; the second builds a map in memory and
 * passes it to CollectMapFonts, which fills a list without duplicates.
 */
#include "platform/mapping/drawing/font_collector.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(FontCollector, EmbeddingFollowsTheFontsPermissions) {
  const struct {
    uint16_t fs_type;
    bool embeddable;
  } cases[] = {
      {0x0000, true},           // Installable.
      {0x0002, false},          // Restricted licence.
      {0x0002 | 0x0004, true},  // Restricted, but for preview and print.
      {0x0008, true},           // Editable.
      {0x0200, false},          // Bitmaps only.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs_type);
    EXPECT_EQ(MapFont{.fs_type = c.fs_type}.IsEmbeddable(), c.embeddable);
  }
}

TEST(FontCollector, CollectsEachFontOfTheLabelsOnceWithItsFiles) {
  const TextSymbol sans{.font_family = "DejaVu Sans", .font_style = "Book"};
  const TextSymbol bold{.font_family = "DejaVu Sans", .font_style = "Bold"};
  Map map;
  // Three labels name two faces, and the repeated Book face sits inside a group: the result holds
  // two fonts only if groups are searched and repeats dropped, in the order in which the labels
  // first name them.
  map.layers = {
      {.name = "A", .labels = {{.symbol = sans, .field = "name"}, {.symbol = bold, .text = "x"}}},
      {.name = "G", .type = LayerType::kGroup, .layers = {{.name = "B", .labels = {{.symbol = sans, .text = "y"}}}}}};
  std::vector<MapFont> fonts;
  ASSERT_OK(CollectMapFonts(map, fonts));
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[0].info.family_name, "DejaVu Sans");
  EXPECT_EQ(fonts[0].info.style_name, "Book");
  EXPECT_EQ(fonts[1].info.style_name, "Bold");
  EXPECT_EQ(fonts[0].info.type, FontType::kTTOpenType);
  ASSERT_EQ(fonts[0].files.size(), 1u);
  EXPECT_EQ(fonts[0].files[0].FileName(), "DejaVuSans.ttf");
  EXPECT_TRUE(fonts[0].IsEmbeddable());
  EXPECT_FALSE(fonts[0].IsType1());
}

}  // namespace
}  // namespace zandrel
