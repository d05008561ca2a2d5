/*
 * Reads a tiling scheme from JSON in two shapes that name their members differently, and expects
 * the same kind of CacheInfo from both.
 */
#include "platform/tiles/scheme/cache_info_json.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Shared by both cases, so only the members around it differ.
constexpr char kScheme[] = R"({"rows": 256, "cols": 256, "dpi": 96, "origin": {"x": -20037508.342787,
  "y": 20037508.342787}, "spatialReference": {"wkid": 102100},
  "lods": [{"level": 0, "resolution": 19.10925707129425, "scale": 72223.819286}]})";

TEST(TilingSchema, ReadsThePortalsFormAndTheServicesForm) {
  // fmt::format turns doubled braces into single ones and puts kScheme in place of the lone pair.
  // The second case has no image information, so its format falls back to PNG.
  const struct {
    std::string json;
    std::string format;
    StorageFormat storage;
  } cases[] = {
      {fmt::format(R"({{"tileCacheInfo": {}, "tileImageInfo": {{"format": "JPEG", "compressionQuality": 75}},
                       "cacheStorageInfo": {{"storageFormat": "kelmMapCacheStorageModeExploded"}}}})",
                   kScheme),
       "JPEG", StorageFormat::kExploded},
      {fmt::format(R"({{"tileInfo": {}, "storageInfo": {{"storageFormat": "compactV2", "packetSize": 128}}}})",
                   kScheme),
       "PNG", StorageFormat::kCompactV2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(c.json, json));
    CacheInfo cache;
    ASSERT_OK(JSONDeserializerCarto::TilingSchemaToCacheInfo(json, cache));
    EXPECT_EQ(cache.tiling.spatial_reference.Wkid(), 102100);
    EXPECT_EQ(cache.tiling.lods.size(), 1u);
    EXPECT_EQ(cache.image.format, c.format);
    EXPECT_EQ(cache.storage.format, c.storage);
  }
  CacheInfo cache;
  // An object without a scheme is an error and not an empty cache.
  EXPECT_EQ(JSONDeserializerCarto::TilingSchemaToCacheInfo({}, cache), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
