/*
 * Writes small caches to disk, packs them with the tile package and vector tile package builders,
 * and inspects the archives. WriteCache lays out a cache with one tile, Unpack extracts a package
 * into "out" and lists its entries, and Unpacked then reads JSON from that folder. Unpack
 * therefore has to come before Unpacked or any other look into "out". Two tests also read the
 * unpacked folder as a cache, to show that its configuration agrees with its tiles.
 */
#include "platform/framework/files/zip.h"
#include "platform/tiles/packages/tile_package_builder.h"
#include "platform/tiles/packages/vector_cache.h"
#include "platform/tiles/packages/vector_tile_package_builder.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Level 0 is one tile, 1024 metres wide, with its upper left corner at (0, 0).
CacheInfo SmallCache(const char* format, StorageFormat storage = StorageFormat::kCompactV2) {
  const SpatialReference reference = SpatialReference::WebMercator();
  CacheInfo cache{{reference}, {format}, {storage}, {0, -1024, 1024, 0, reference}};
  // At 4 metres a pixel the 1024 metre tile is 256 pixels wide, so tiles measure 512 metres at
  // level 1 and 256 metres at level 2.
  cache.tiling.SetResolutions({4, 2, 1});
  return cache;
}

// Puts a single tile at row 1, column 0 of level 1 and leaves the other levels without tiles. The
// levels folder is a parameter because the compact package layout is built from "tile" instead of
// "_alllayers".
void WriteCache(const FileSystemPath& folder, const CacheInfo& cache, const char* levels_folder = "_alllayers") {
  ASSERT_OK(WriteCacheSchema(folder, cache));
  ASSERT_OK(TileStore(folder / levels_folder / "L01", cache).Write(std::vector<Tile>{{1, 0, "the tile's bytes"}}));
}

// Extracts into "out", and gives the names of the entries.
std::vector<std::string> Unpack(const FileSystemPath& package) {
  ZipReader zip;
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_OK(zip.Open(package));
  EXPECT_OK(zip.ExtractAll(TestFolder() / "out"));
  std::vector<std::string> names;
  for (const ZipEntry& entry : zip.Entries()) names.push_back(entry.name);
  return names;
}

JsonObject Unpacked(std::string_view name) {
  JsonObject json;
  EXPECT_OK(JsonObject::ReadFile(TestFolder() / "out" / name, json));
  return json;
}

TEST(TilePackage, ClassicLayoutHoldsStoredBundlesWhateverTheExportsStorage) {
  for (const StorageFormat storage : {StorageFormat::kCompactV2, StorageFormat::kExploded}) {
    const FileSystemPath folder = TestFolder() / StorageFormatToString(storage);
    // The exploded export has its cache directly in "Map", the compact one below "v101". The entry
    // list further down is the same for both.
    WriteCache(folder / (storage == StorageFormat::kExploded ? "Map" : "v101/Map"), SmallCache("PNG", storage));
    WriteTestFile(folder.FileName() + "/servicedescriptions/mapserver/mapserver.json", "{}");
    ASSERT_OK(BuildTilePackage(folder, folder / "Map.tpk", {}, nullptr));

    EXPECT_THAT(
        Unpack(folder / "Map.tpk"),
        UnorderedElementsAre("kelminfo/iteminfo.xml", "kelminfo/tilingservice.xml",
                             "servicedescriptions/mapserver/mapserver.json", "v101/Map/conf.xml", "v101/Map/conf.cdi",
                             "v101/Map/conf.properties", "v101/Map/_alllayers/L01/R0000C0000.bundle"));
    // Finding the tile's text in the raw archive proves that the bundle was stored without
    // compression.
    EXPECT_THAT(ReadTestFile(folder / "Map.tpk"), HasSubstr("the tile's bytes"));
    CacheInfo cache;
    std::string bytes;
    // The tile is read with the configuration from the package, not with the one written above,
    // since an exploded cache has become a bundle on the way.
    ASSERT_OK(CacheUtils::ReadCacheFolder(TestFolder() / "out/v101/Map", cache));
    EXPECT_EQ(TileStore(TestFolder() / "out/v101/Map/_alllayers/L01", cache).Read(1, 0, bytes), S_OK);
  }
}

TEST(TilePackage, AnImageServiceIsDescribedByTheBuilder) {
  const CacheInfo cache = SmallCache("JPEG");
  WriteCache(TestFolder() / "export/v101/Layers", cache);
  const TilePackageOptions options{TilePackageOptions::ImageService{9000, 500, cache.extent}};
  ASSERT_OK(BuildTilePackage(TestFolder() / "export", TestFolder() / "a.tpk", options, nullptr));
  // The export's "Layers" folder is dropped: its configuration lies directly in "v101".
  EXPECT_THAT(Unpack(TestFolder() / "a.tpk"), ::testing::Contains("v101/conf.xml"));
  EXPECT_EQ(Unpacked("servicedescriptions/imageserver/imageserver.json")["contents"]["maxScale"].AsInt(), 500);
}

TEST(TilePackage, CompactLayoutDescribesTheTilesThatItHolds) {
  WriteCache(TestFolder() / "Map", SmallCache("PNG"), "tile");
  // Deliberately at odds with the bundles that WriteCache writes. The package must describe its
  // own storage, so the format read back at the end is compact V2 and not the exploded one named
  // here.
  const JsonObject source_storage = JSONSerializerCarto::QueryJSONCacheStorageInfo({StorageFormat::kExploded, 0});
  const TilePackageOptions options{.tile_layer = JsonObject{{"name", "Roads"}, {"storageInfo", source_storage}}};
  ASSERT_OK(BuildTilePackage(TestFolder() / "Map", TestFolder() / "Map.tpkx", options, nullptr));

  EXPECT_THAT(Unpack(TestFolder() / "Map.tpkx"),
              UnorderedElementsAre("root.json", "iteminfo.json", "tile/L01/R0000C0000.bundle"));
  const JsonObject root = Unpacked("root.json");
  for (const char* member : {"version", "tileInfo", "tileImageInfo", "tileBundlesPath", "spatialReference", "units",
                             "maxLOD", "resampling", "initialExtent", "fullExtent"}) {
    EXPECT_TRUE(root.Has(member)) << member;
  }
  EXPECT_EQ(root["name"].Text(), "Roads");
  // Level 1 is the lowest with a tile, so minLOD is 1 although the scheme starts at 0.
  EXPECT_EQ(root["minLOD"].AsInt(), 1);
  // The item's extent is in degrees: one degree of Web Mercator is about 111319.49 metres along
  // the equator, so 1024 metres give about 0.0092.
  EXPECT_NEAR(Unpacked("iteminfo.json")["extent"]["xmax"].AsDouble().value_or(0), 1024 / 111319.49, 1e-7);
  CacheInfo cache;
  ASSERT_OK(CacheUtils::ReadCacheFolder(TestFolder() / "out", cache));
  EXPECT_EQ(cache.storage.format, StorageFormat::kCompactV2);
}

TEST(TilePackage, AFailureLeavesNoPackage) {
  const FileSystemPath package = TestFolder() / "a.tpk";
  EXPECT_EQ(BuildTilePackage(TestFolder(), package, {}, nullptr), E_FILENOTFOUND);
  // With a cache in place, the second failure can only come from the cancelled tracker and not
  // from an absent cache.
  WriteCache(TestFolder() / "Map", SmallCache("PNG"));
  CancelTracker cancelled;
  cancelled.Cancel();
  EXPECT_EQ(BuildTilePackage(TestFolder(), package, {}, &cancelled), E_ABORT);
  EXPECT_FALSE(package.Exists());
}

TEST(VectorTilePackage, HoldsTheChosenLevelsOfTheAreaAndTheirTileMap) {
  const CacheInfo cache = SmallCache("PBF");
  const FileSystemPath folder = TestFolder() / "cache";
  WriteTestFile("cache/root.json", JSONSerializerCarto::QueryJSONCacheInfo(cache).ToString());
  WriteTestFile("cache/resources/styles/root.json", "{}");
  // A leftover that must not get into the package; the entry list below has no place for it.
  WriteTestFile("cache/jobInfoLog", "");
  ASSERT_OK(TileStore(folder / "tile/L00", cache).Write(std::vector<Tile>{{0, 0, "a"}}));
  ASSERT_OK(TileStore(folder / "tile/L01", cache).Write(std::vector<Tile>{{0, 0, "b"}, {1, 0, "c"}}));
  ASSERT_OK(TileStore(folder / "tile/L02", cache).Write(std::vector<Tile>{{0, 0, "d"}, {2, 1, "e"}}));
  ASSERT_OK(WriteTileMap(folder, cache));

  // The area spans x 10 to 500 and y -1000 to -600. At level 1 that touches only row 1, column 0,
  // the tile "c"; at level 2 it touches rows 2 and 3 of columns 0 and 1, where "e" lies. Levels 1
  // to 2 are asked for, so "a" is left out by its level, "b" and "d" by their place.
  VectorTileExport request{
      folder, TestFolder() / "work",    TestFolder() / "a", Geometry::FromEnvelope({10, -1000, 500, -600}), 1,
      2,      "http://h/s?token=secret"};
  ASSERT_OK(BuildVectorTilePackage(request, nullptr));
  EXPECT_THAT(Unpack(TestFolder() / "a.vtpk"),
              UnorderedElementsAre("p12/root.json", "p12/resources/styles/root.json", "p12/tilemap/root.json",
                                   "p12/tile/L01/R0000C0000.bundle", "p12/tile/L02/R0000C0000.bundle"));
  // Each nested list holds the four children of a tile: upper left, upper right, lower left, lower
  // right. The third child of the root is row 1, column 0, and its second child is row 2, column 1
  // of level 2, the tile "e".
  EXPECT_EQ(Unpacked("p12/tilemap/root.json").ToString(),
            R"({"roots":[{"row":0,"column":0,"index":[0,0,[0,1,0,0],0]}]})");
  // The query string, and with it the token, must not travel with the package.
  EXPECT_EQ(Unpacked("p12/root.json")["sourceServiceUrl"].Text(), "http://h/s");
  // The target folder is only a workplace when a package is asked for, and is gone afterwards.
  EXPECT_FALSE(request.target.Exists());

  // Without a package path the target folder is itself the result and stays, with the same
  // root.json but no "p12" folder around it.
  request.package = {};
  ASSERT_OK(BuildVectorTilePackage(request, nullptr));
  EXPECT_EQ(ReadTestFile(request.target / "root.json"), ReadTestFile(TestFolder() / "out/p12/root.json"));
}

}  // namespace
}  // namespace zandrel
