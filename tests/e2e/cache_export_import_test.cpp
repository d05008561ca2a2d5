/*
 * Exports a cooked tile cache in several forms, imports each into an empty cache and checks that
 * the same tiles arrive. A table of targets drives that round trip for map and image services.
 * Further tests on the same fixture cover exports that fail, an export clipped to a polygon, and a
 * vector tile package read by outside programs. The tools need a fixed order: a service is
 * created, given a cache scheme and cooked before it can be exported.
 */
#include "platform/framework/text/text.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/sample_data.h"
#include "support/stored_tiles.h"
#include "support/test_server.h"

namespace zandrel {
namespace {

// One round trip: what to export, in which form, and the path that the export must report.
// `output` is compared exactly, so it has to change along with the service type and the formats.
struct Target {
  const char* label;
  std::string_view service_type;
  const char* export_type;
  const char* storage_format;
  const char* output;
  bool through_network;  // Downloaded from the server, and uploaded to it.
};

// GoogleTest finds this function by its name, and `PrintToStringParamName` uses it to name the
// tests. Labels must therefore be unique and made of letters, digits or underscores.
void PrintTo(const Target& target, std::ostream* out) { *out << target.label; }

// Serves both TEST_P and TEST_F. `GetParam` has no value in a TEST_F, so the helpers must take the
// service type as an argument.
class CacheExportImport : public ::testing::TestWithParam<Target> {
 protected:
  // A failure is recorded but does not end the test. Tests that expect a tool to fail call
  // `server_.Run` instead.
  ToolOutcome Run(const std::string& tool, std::vector<std::string> arguments) const {
    ToolOutcome outcome = server_.Run(tool, std::move(arguments));
    EXPECT_TRUE(outcome.Succeeded()) << tool << '\n' << outcome.Messages() << server_.Log();
    return outcome;
  }

  // Each level has four tiles, which meet in the centre of the sample data; those of the second lie in four bundles.
  // Gives the argument that names the service.
  std::string CreateCachedService(const std::string& name, std::string_view type) const {
    const std::string service = "input_service=" + (type == ServiceType::kImageServer ? server_.CreateImageService(name)
                                                                                      : server_.CreateMapService(name));
    // The scales give pixels of 200 and 100, so tiles of 256 pixels are 51200 and 25600 wide. From
    // the origin, 64 of the first or 128 of the second reach 3276800, which puts a tile corner at
    // (20000, 20000) on both levels. On the second level it lies between columns 127 and 128,
    // where one bundle ends and the next begins. Another origin or scale would upset the counts
    // and places that the tests rely on.
    Run("CreateMapServerCache", {service, "scales_type=CUSTOM", "num_of_scales=2", "scales=755905.511811;377952.755906",
                                 "tile_origin=-3256800 3296800", "cache_tile_format=PNG32"});
    return service;
  }

  std::string CookService(std::string_view type) const {
    std::string service = CreateCachedService("City/Cooked", type);
    Run("ManageMapServerCacheTiles", {service});
    EXPECT_OK((TestFolder() / "out").CreateDirectory());
    return service;
  }

  TestServer server_;
};

TEST_P(CacheExportImport, EveryTileArrivesInAnEmptyCacheAsItWasCooked) {
  const Target& target = GetParam();
  const std::string cooked = CookService(target.service_type);
  const StoredTiles tiles = ReadStoredTiles(server_.CacheFolder("City/Cooked", target.service_type));
  // Two levels of four tiles. Without this check, two empty caches would pass the comparison at
  // the end.
  ASSERT_THAT(tiles, ::testing::SizeIs(8));

  const std::string output =
      Run("ExportMapServerCache",
          {cooked, "target_cache_path=out", fmt::format("export_cache_type={}", target.export_type),
           fmt::format("storage_format_type={}", target.storage_format),
           fmt::format("copy_data_from_server={}", target.through_network)})
          .Output("output_cache_path");
  ASSERT_EQ(output, target.output);

  // Has the same scales and origin as the cooked service, so a tile keeps its level, row and
  // column. It is never cooked: whatever it holds at the end came from the import.
  const std::string empty = CreateCachedService("Empty", target.service_type);
  // Matches `.tpk` and `.tpkx` alike.
  if (Contains(output, ".tpk")) {
    EXPECT_EQ(RunProgram({"unzip", "-tq", output}).exit_status, 0);
    Run("ImportMapServerCache", {empty, "source_cache_type=TILE_PACKAGE", "source_tile_package=" + output});
  } else {
    Run("ImportMapServerCache",
        {empty, "source_cache_dataset=" + output, fmt::format("upload_data_to_server={}", target.through_network)});
  }
  // EXPECT_TRUE on `==` keeps the tiles' bytes out of the failure message, where EXPECT_EQ would
  // print them.
  EXPECT_TRUE(ReadStoredTiles(server_.CacheFolder("Empty", target.service_type)) == tiles);
}

constexpr std::string_view kMap = ServiceType::kMapServer;
constexpr std::string_view kImage = ServiceType::kImageServer;
// A map's export is named Layers, an image service's after the service, with the slash of
// City/Cooked as an underscore. For packages, COMPACT gives .tpk and COMPACT_V2 gives .tpkx.
constexpr Target kTargets[] = {
    {"Compact", kMap, "CACHE_DATASET", "COMPACT", "out/Layers", false},
    {"CompactV2", kMap, "CACHE_DATASET", "COMPACT_V2", "out/Layers", true},
    {"Exploded", kMap, "CACHE_DATASET", "EXPLODED", "out/Layers", true},
    {"Tpk", kMap, "TILE_PACKAGE", "COMPACT", "out/Layers.tpk", false},
    {"Tpkx", kMap, "TILE_PACKAGE", "COMPACT_V2", "out/Layers.tpkx", true},
    {"ImageExploded", kImage, "CACHE_DATASET", "EXPLODED", "out/City_Cooked", false},
    {"ImageTpk", kImage, "TILE_PACKAGE", "COMPACT", "out/City_Cooked.tpk", true},
    {"ImageTpkx", kImage, "TILE_PACKAGE", "COMPACT_V2", "out/City_Cooked.tpkx", false},
};
INSTANTIATE_TEST_SUITE_P(, CacheExportImport, ::testing::ValuesIn(kTargets), ::testing::PrintToStringParamName());

// A file system of 64 KB takes the configuration but not the bundles. Mounting it needs root.
TEST_F(CacheExportImport, AnExportThatRunsOutOfSpaceFails) {
  const std::string cooked = CookService(kMap);
  const std::string small = (TestFolder() / "small").Text();
  ASSERT_OK(FileSystemPath(small).CreateDirectory());
  if (RunProgram({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small}).exit_status != 0) {
    GTEST_SKIP() << "A small file system cannot be mounted here.";
  }
  const ToolOutcome outcome = server_.Run("ExportMapServerCache", {cooked, "target_cache_path=" + small});
  // Nothing between the mount and this line may end the test, or the file system would stay
  // mounted.
  EXPECT_EQ(RunProgram({"umount", small}).exit_status, 0);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.Messages("error"), ::testing::HasSubstr(": No space left on device."));
}

// The target folder of a failed export holds a partial cache, which is no result to pass on.
TEST_F(CacheExportImport, AFailedExportShowsNoResultButItsJsonMarksWhatItSet) {
  // `CookService` also makes the folder out, so the file written next can stand in the export's
  // way.
  const std::vector<std::string> arguments{CookService(kMap), "target_cache_path=out"};
  WriteTestFile("out/Layers", "A file where the export puts its folder.");
  const ToolOutcome outcome = server_.Run("ExportMapServerCache", arguments);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.json["succeeded"], JsonValue(false));
  // The JSON still reports an output that was set before the failure; `succeeded` is what tells a
  // caller not to use it.
  EXPECT_EQ(outcome.Output("output_cache_path"), "out/Layers");

  std::vector<std::string> plain{BuiltProgram("zandrel"), "run", "ExportMapServerCache"};
  plain.insert(plain.end(), arguments.begin(), arguments.end());
  const ProcessResult result = RunProgram(plain);
  EXPECT_EQ(result.exit_status, 1);
  // A caller that reads the path from standard output gets nothing, as the error goes to the other
  // stream.
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, ::testing::HasSubstr("error"));
}

TEST_F(CacheExportImport, AnExportClippedToAPolygonIsTransparentOutsideIt) {
  const Geometry south_west = Geometry::FromRing({{0, 0}, {40000, 0}, {0, 40000}}, SpatialReference::WebMercator());
  Run("ExportMapServerCache", {CookService(kMap), "target_cache_path=out", "scales=377952.755906",
                               "area_of_interest=" + ToText(FeatureSet::Of(south_west))});

  // The tile's top left corner is (20000, 20000), on the polygon's long side, and a pixel is 100 wide.
  TileImage image;
  ASSERT_OK(DecodeTile(ReadStoredTiles(TestFolder() / "out/Layers")["1/128/128"], image));
  // Pixel (30, 150) lies at x = 20000 + 3000 and y = 20000 - 15000; the sum, 28000, is below the
  // 40000 of the long side, so it is inside. Pixel (150, 30) gives 35000 + 17000 = 52000, which is
  // outside.
  EXPECT_EQ(AlphaOf(image.At(30, 150)), 255);
  EXPECT_EQ(AlphaOf(image.At(150, 30)), 0);
}

TEST_F(CacheExportImport, AVectorTilePackageOpensInOtherPrograms) {
  ASSERT_NO_FATAL_FAILURE(ExportSampleVectorTilePackage(server_, TestFolder() / "base.vtpk"));
  ASSERT_EQ(RunProgram({"unzip", "-q", "base.vtpk"}).exit_status, 0);

  // The sample data lies just north-east of the world's centre.
  std::string tile;
  // Level 8 has 256 tiles a side, so the centre lies between 127 and 128. Rows count down from the
  // north, which makes row 127 and column 128 the tile to the north-east.
  ASSERT_EQ(TileStore(TestFolder() / "p12/tile/L08", {}, "PBF").Read(127, 128, tile), S_OK);
  EXPECT_THAT(RunProgram({"ogrinfo", "-al", "-q", WriteTestFile("tile.pbf", tile).Text()}).out,
              ::testing::HasSubstr("POLYGON"));
  EXPECT_FALSE((TestFolder() / "p12/tile/L06").Exists());

  JsonObject root;
  ASSERT_OK(JsonObject::ReadFile(TestFolder() / "p12/root.json", root));
  EXPECT_EQ(root["maxLOD"].AsInt(), 8);  // The last that was cooked.
}

}  // namespace
}  // namespace zandrel
