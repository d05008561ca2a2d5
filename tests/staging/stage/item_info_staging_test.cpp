/*
 * Checks how an item's description, thumbnail and metadata file are filled in while a draft is
 * staged. Metadata gives way to what the item already says, except for the title, where the
 * metadata comes first. The thumbnail goes the other way, from the staging folder into the
 * metadata, and StageMetadata writes the metadata.xml that the last test reads back.
 */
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
    // For an empty title the element is left out altogether, so these rows test metadata that has
    // no title at all.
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
  // The metadata offers "summary" for the snippet, but the item's own "mine" must stay; the fields
  // left empty are filled.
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
  // A thumbnail element that exists but is empty counts as no thumbnail.
  ASSERT_OK(empty.SetText("Binary/Thumbnail/Data", ""));
  EmbedMetadataThumbnail(folder, empty);
  std::string jpeg;
  ASSERT_OK(empty.Binary("Binary/Thumbnail/Data", jpeg));
  EXPECT_TRUE(IsJpeg(jpeg));

  MetadataXml own;
  // These bytes are no image, so finding them unchanged shows that existing data is neither
  // converted nor replaced.
  ASSERT_OK(own.SetBinary("Binary/Thumbnail/Data", "mine"));
  EmbedMetadataThumbnail(folder, own);
  std::string kept;
  ASSERT_OK(own.Binary("Binary/Thumbnail/Data", kept));
  EXPECT_EQ(kept, "mine");

  MetadataXml none;
  // Without a staged thumbnail, no empty element may be left behind.
  EmbedMetadataThumbnail(TestFolder() / "elsewhere", none);
  EXPECT_FALSE(none.Has("Binary/Thumbnail/Data"));
}

// A draft that packages one layer describes it by that layer's metadata, at any depth of the map.
TEST(ItemInfoStaging, TheMetadataIsThatOfTheOnePackagedLayer) {
  const auto titled = [](std::string_view title) {
    return fmt::format("<metadata><dataIdInfo><idCitation><resTitle>{}</resTitle></idCitation></dataIdInfo></metadata>",
                       title);
  };
  Map map{.name = "Layers", .metadata = titled("The map")};
  Layer group{.name = "Roads", .type = LayerType::kGroup};
  group.layers.push_back({.name = "Parcels", .metadata = titled("The parcels")});
  map.layers.push_back(group);
  map.tables.push_back({.name = "Owners", .metadata = titled("The owners")});
  // With no list the map's own metadata is used. A single name picks that layer or table, and
  // spaces around it are ignored. Two names, or one that is not found, give no title rather than
  // falling back to the map's.
  const struct {
    const char *listed, *title;
  } cases[] = {
      {"", "The map"}, {"Parcels", "The parcels"}, {" Owners ", "The owners"}, {"Parcels|Owners", ""}, {"Nothing", ""},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    // Each case gets a fresh folder, so a metadata.xml from an earlier case cannot pass for its
    // result.
    const FileSystemPath folder = TestFolder() / fmt::format("staged{}", run++);
    // Only kelminfo is made here; the metadata folder below it is left for StageMetadata to
    // create.
    ASSERT_OK((folder / "kelminfo").CreateDirectories());
    ServiceManifest manifest;
    if (*c.listed) manifest.properties.Set("packageLayerList", c.listed);
    ASSERT_OK(StageMetadata({.staging_folder = folder, .map = &map}, manifest));
    std::string text;
    ASSERT_OK((folder / "kelminfo/metadata/metadata.xml").Read(text));
    MetadataXml written;
    ASSERT_OK(MetadataXml::Parse(text, written));
    EXPECT_EQ(written.Text("dataIdInfo/idCitation/resTitle"), c.title);
  }
}

}  // namespace
}  // namespace zandrel::staging
