/*
 * Takes tiling schemes and image settings through their three forms: the tileInfo JSON of a
 * service, a tiling scheme file, and the configuration in a cache folder. SmallCache supplies the
 * values, which are written out, read back and compared. The failing calls tell apart input that
 * lacks a part from input that isn't there at all.
 */
#include "module/cache/tile_info.h"

#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_schema.h"
#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

TEST(TileInfo, IsWrittenInItsOrderAndReadBack) {
  const CacheInfo cache = SmallCache(StorageFormat::kCompact);
  JsonObject tile_info;
  JsonObject storage;
  TileCacheInfoToJSON(cache, tile_info, storage);
  // Members are joined in the order they were added, so a changed order fails as well as a missing
  // name.
  std::string names;
  for (const JsonMember& member : tile_info) names += member.name + ' ';
  EXPECT_EQ(names, "rows cols dpi format compressionQuality origin spatialReference lods ");
  EXPECT_EQ(storage.ToString(), R"({"storageInfo":{"packetSize":4,"storageFormat":"compact"}})");

  const JsonObject service{{"tileInfo", tile_info}};
  CacheInfo read;
  ASSERT_OK(ReadTileInfo(service, read.tiling, &read.image));
  EXPECT_EQ(read.tiling, cache.tiling);
  EXPECT_EQ(read.image, cache.image);

  tile_info.Remove("format");
  // The format belongs to the image settings, so it is missed only when the caller asks for them.
  EXPECT_OK(ReadTileInfo(service, read.tiling));
  EXPECT_EQ(ReadTileInfo(service, read.tiling, &read.image), E_INVALIDARG);
  EXPECT_EQ(ReadTileInfo({{"tileInfo", nullptr}}, read.tiling), E_FAIL);
}

TEST(TilingSchemeFile, GivesWhatItHasAndLeavesTheRest) {
  CacheInfo source = SmallCache();
  CacheInfo target{.tiling = {.spatial_reference = SpatialReference::Wgs84()}};
  ASSERT_OK(
      ApplyTilingSchemeFile(WriteTestFile("wrapped.xml", ToXml(source).ToString()), target.tiling, &target.image));
  EXPECT_EQ(target.tiling.lods, source.tiling.lods);
  // The levels came from the file, but the target keeps the spatial reference it had.
  EXPECT_EQ(target.tiling.spatial_reference, SpatialReference::Wgs84());
  EXPECT_EQ(target.image, source.image);

  // A file without levels must not wipe those already taken: dpi changes to 300 while the three
  // levels stay. This file holds the bare tiling, where the first held a whole cache description.
  source.tiling.lods.clear();
  source.tiling.dpi = 300;
  ASSERT_OK(ApplyTilingSchemeFile(WriteTestFile("bare.xml", ToXml(source.tiling).ToString()), target.tiling));
  EXPECT_EQ(target.tiling.dpi, 300);
  EXPECT_EQ(target.tiling.lods.size(), 3);
  EXPECT_EQ(ApplyTilingSchemeFile(WriteTestFile("other.xml", "<Map/>"), target.tiling), E_FAIL);
}

TEST(CacheFolderConfiguration, IsReadFromTheMapsFolderAndNeedsBothFiles) {
  ASSERT_OK(WriteCacheSchema(TestFolder() / "Layers", SmallCache()));
  const JsonObject service{{"mapName", "Layers"}};
  const JsonObject hostile{{"mapName", "../Layers"}};
  CacheInfo cache;
  ASSERT_OK(ReadCacheFolderConfiguration(&service, true, TestFolder(), cache));
  EXPECT_EQ(cache.extent, SmallCache().extent);
  // Seen from the Layers folder, "../Layers" leads back to a configuration that exists. The
  // refusal is therefore due to the name and not to a missing file.
  EXPECT_EQ(ReadCacheFolderConfiguration(&hostile, true, TestFolder() / "Layers", cache), E_INVALIDARG);
  ASSERT_OK((TestFolder() / "Layers/conf.cdi").Delete());
  EXPECT_EQ(ReadCacheFolderConfiguration(&service, true, TestFolder(), cache), E_FAIL);
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
