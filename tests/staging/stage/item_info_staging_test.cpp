#include "staging/stage/item_info_staging.h"

#include "platform/mapping/definitions/definition_files.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::ElementsAre;

TEST(ItemInfoStaging, TheTitleIsTheMetadatasOrWhatFollowsTheLastBackslash) {
  const struct {
    const char *metadata_title, *title, *expected;
  } cases[] = {
      {"From metadata", "C:\\maps\\Town", "From metadata"},
      {"", "C:\\maps\\Town", "Town"},
      {"", "Town", "Town"},  // Kept whole, not erased.
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    MetadataXml metadata;
    if (*c.metadata_title) {
      ASSERT_OK(metadata.SetText("dataIdInfo/idCitation/resTitle", c.metadata_title));
    }
    ItemInfo item{.title = c.title};
    FillItemInfoFromMetadata(metadata, item);
    EXPECT_EQ(item.title, c.expected);
  }
}

TEST(ItemInfoStaging, FillsOnlyTheEmptyFields) {
  MetadataXml metadata;
  ASSERT_OK(
      MetadataXml::Parse("<metadata><dataIdInfo><idPurp>summary</idPurp><idAbs>about</idAbs><idCredit>us</idCredit>"
                         "<searchKeys><keyword>a</keyword><keyword>b</keyword></searchKeys></dataIdInfo></metadata>",
                         metadata));
  ItemInfo item{.snippet = "mine", .tags = {}};
  FillItemInfoFromMetadata(metadata, item);
  EXPECT_EQ(item.snippet, "mine");
  EXPECT_EQ(item.description, "about");
  EXPECT_EQ(item.access_information, "us");
  EXPECT_THAT(item.tags, ElementsAre("a", "b"));
}

TEST(ItemInfoStaging, EmbedsTheStagedThumbnailUnlessTheMetadataHasOne) {
  const FileSystemPath folder = TestFolder() / "staged";
  std::string png;
  ASSERT_OK(TileEncoder({}).Encode(TileImage(8, 8, MakePixel(0, 0, 255)).View(), png));
  ASSERT_TRUE(WriteTestFile(std::string("staged/") + kThumbnailFile, png).IsFile());

  MetadataXml empty;
  ASSERT_OK(empty.SetText("Binary/Thumbnail/Data", ""));
  EmbedMetadataThumbnail(folder, empty);
  std::string jpeg;
  ASSERT_OK(empty.Binary("Binary/Thumbnail/Data", jpeg));
  EXPECT_TRUE(IsJpeg(jpeg));

  MetadataXml own;
  ASSERT_OK(own.SetBinary("Binary/Thumbnail/Data", "mine"));
  EmbedMetadataThumbnail(folder, own);
  std::string kept;
  ASSERT_OK(own.Binary("Binary/Thumbnail/Data", kept));
  EXPECT_EQ(kept, "mine");

  MetadataXml none;
  EmbedMetadataThumbnail(TestFolder() / "elsewhere", none);
  EXPECT_FALSE(none.Has("Binary/Thumbnail/Data"));
}

}  // namespace
}  // namespace zandrel::staging
