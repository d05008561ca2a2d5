/*
 * Runs the tool that creates a cache and compares the result with what was asked for. Successful
 * runs are mostly checked by reading the cache description from its folder, refused ones by the
 * codes from validation. `Scheme` is the common yardstick: single values must add up to it, a
 * predefined file must be stored unchanged, and `ChangedScheme` alters one property of it at a
 * time. A service takes only one cache, so tests that share a service validate the refused cases
 * before they create anything.
 */
#include "caching/clienttools/tiles/manage_cache_tiles.h"
#include "client_run.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_configuration.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using Create = ClientRun<GPCreateMapServerCache>;

// Reads the folder directly instead of asking the tool or the service. If reading fails, the
// failure is recorded and the test goes on with whatever `cache` holds.
CacheInfo Stored(const FileSystemPath& folder) {
  CacheInfo cache;
  EXPECT_OK(CacheUtils::ReadCacheFolder(folder, cache));
  return cache;
}

// The scales are a factor of three apart, unlike the halving ones the tool proposes, so a proposal
// that slipped in would show. `SendsEveryValueThatIsGivenAtOnce` spells out the same values as
// text, so the two have to change together.
TileCacheInfo Scheme() {
  TileCacheInfo scheme{SpatialReference::WebMercator(), {-100, 50000}, 512, 512, 120};
  scheme.SetScales({90000, 30000});
  return scheme;
}

// Writes the content to a file as it is, without checking it, so that broken XML can be given as
// well.
Given Predefined(std::string_view name, std::string_view content) {
  return {{"tiling_scheme_type", "PREDEFINED"}, {"predefined_tiling_scheme", WriteTestFile(name, content).Text()}};
}

// `change` is a plain function pointer, so only lambdas without captures fit. Each call starts
// from a new `Scheme()`, and changes do not add up.
Given ChangedScheme(std::string_view name, void (*change)(TileCacheInfo&)) {
  TileCacheInfo scheme = Scheme();
  change(scheme);
  return Predefined(name, ToXml(scheme).ToString());
}

TEST(CreateCache, NeedsOnlyAServiceAndANumberOfScalesAndRefusesASecondCache) {
  const TestServer server;
  const std::string url = server.CreateMapService("City/Roads");
  // A host that skips validation, which would have proposed the scales, makes no cache without levels.
  Create unvalidated({{"input_service", url}});
  // Comes before the successful run, since the service has a cache afterwards and a further
  // attempt would be refused for that reason.
  EXPECT_EQ(MakeComObject<GPCreateMapServerCache>(nullptr)->Execute(unvalidated.Values(), nullptr,
                                                                    unvalidated.Environment(), unvalidated.Messages()),
            E_INVALIDARG);

  Create run({{"input_service", url}, {"num_of_scales", 3}, {"cache_tile_format", "JPEG"}});
  ASSERT_TRUE(run.Succeeds());
  EXPECT_EQ(run["out_service_url"], url);

  const CacheInfo cache = Stored(server.CacheFolder("City/Roads"));
  // The three proposed scales start at 500000 and halve: 250000, then 125000.
  EXPECT_THAT(cache.tiling.Scales(), ElementsAre(500000, 250000, 125000));
  // No origin was given, so the cache starts at the top edge of the Web Mercator world, half the
  // equator's length (pi times 6378137 m) from the centre. The quality of 75 below is filled in
  // likewise.
  EXPECT_NEAR(cache.tiling.origin.y, 20037508.34, 0.01);
  EXPECT_EQ(cache.image.compression_quality, 75);
  EXPECT_THAT(Create({{"input_service", url}, {"num_of_scales", 3}}).Codes(), ElementsAre(1273));
}

// A portal without servers of its own hosts the service on its hosting server, by URL as by connection file.
TEST(CreateCache, FindsTheServiceByItsUrlWhereThePortalHasNoServersOfItsOwn) {
  const TestServer server({{"isPortal", false}});
  const std::string url = server.CreateMapService("City/Roads");
  // A second service with the same name outside the folder. Confusing the two would put a cache in
  // the wrong folder, or leave one of them without.
  server.CreateMapService("Roads");
  ASSERT_TRUE(Create({{"input_service", url}, {"num_of_scales", 2}}).Succeeds());
  ASSERT_TRUE(Create({{"input_service", Picked(server, "Roads.MapServer")}, {"num_of_scales", 2}}).Succeeds());
  EXPECT_THAT(Stored(server.CacheFolder("City/Roads")).tiling.Scales(), ElementsAre(500000, 250000));
  EXPECT_THAT(Stored(server.CacheFolder("Roads")).tiling.Scales(), ElementsAre(500000, 250000));
}

TEST(CreateCache, SendsEveryValueThatIsGivenAtOnce) {
  const TestServer server;
  server.CreateImageService("Ortho");
  const FileSystemPath directory = TestFolder() / "elsewhere";
  ASSERT_OK(directory.CreateDirectory());
  // The scales are given in ascending order, yet the stored tiling must equal `Scheme()`, which
  // lists 90000 before 30000.
  ASSERT_TRUE(Create({{"input_service", Picked(server, "Ortho.ImageServer")},
                      {"service_cache_directory", directory.Text()},
                      {"tiling_scheme_type", "NEW"},
                      {"scales_type", "CUSTOM"},
                      {"num_of_scales", 2},
                      {"scales", "30000;90000"},
                      {"dots_per_inch", 120},
                      {"tile_size", "512 x 512"},
                      {"tile_origin", "-100 50000"},
                      {"cache_tile_format", "MIXED"},
                      {"tile_compression_quality", 60}})
                  .Succeeds());
  // Below a directory of the user's choice, the folder name joins the name and type of the service
  // with an underscore.
  const CacheInfo cache = Stored(directory / "Ortho_ImageServer");
  EXPECT_EQ(cache.tiling, Scheme());
  EXPECT_EQ(cache.image, (TileImageInfo{"MIXED", 60}));
}

TEST(CreateCache, TakesAPredefinedSchemeOnlyAsItIs) {
  constexpr char kNoLayers[] = R"({"maps": [{"name": "Layers", "layers": []}]})";
  const TestServer server;
  const Given service{{"input_service", server.CreateMapService("Roads")}};
  Create uneven(service, ChangedScheme("uneven.xml", [](TileCacheInfo& s) { s.tile_height = 256; }));
  EXPECT_THAT(uneven.Codes(), ElementsAre(3418));
  // The size of 512 by 256 is refused, and the parameter stays empty instead of showing part of a
  // refused scheme.
  EXPECT_EQ(uneven["tile_size"], "");

  // Can still succeed on the same service, because `Codes()` above only validated and left no
  // cache behind.
  ASSERT_TRUE(Create(service, Predefined("scheme.xml", ToXml(Scheme()).ToString())).Succeeds());
  EXPECT_EQ(Stored(server.CacheFolder("Roads")).tiling, Scheme());

  // A map without layers has no spatial reference and no extent to hold the scheme against.
  const Given blank{{"input_service", server.CreateMapService("Blank", {}, WriteTestFile("blank.msd", kNoLayers))}};
  const Given halving = ChangedScheme("halving.xml", [](TileCacheInfo& s) { s.SetScales({60000, 30000}); });
  // `ElementsAre()` without arguments demands an empty list, so not even a warning is allowed.
  EXPECT_THAT(Create(blank, halving).Codes(), ElementsAre());
}

TEST(CreateCache, ReportsBadValues) {
  const TestServer server;
  const Given service{{"input_service", server.CreateMapService("Roads")}};
  // Values added to the service, and the one code that they must give. A value set later replaces
  // an earlier one, which is how the missing service takes the place of `Roads`. For the scale of
  // -1 the message carries the `HRESULT` itself as its code. In `beside.xml` the origin lies east
  // of the data: five tiles of 8467 m from x = 0 end at 42335, short of 50000.
  const std::pair<Given, int> cases[] = {
      {{}, 693},
      {{{"num_of_scales", 41}}, 693},
      {{{"scales_type", "CUSTOM"}, {"num_of_scales", 2}}, 693},
      {{{"tiling_scheme_type", "PREDEFINED"}}, 693},
      {{{"scales", "4000;4000"}}, 1007},
      {{{"scales", "9000;4000"}}, 1858},
      {{{"scales", "4000;-1"}}, static_cast<int>(E_INVALIDARG.code)},
      {{{"scales", "4000"}, {"dots_per_inch", 0}}, 1121},
      {{{"scales", "4000"}, {"cache_tile_format", "jpeg"}, {"tile_compression_quality", 101}}, 697},
      {{{"input_service", server.RestUrl() + "/services/Missing/MapServer"}}, 565},
      {{{"predefined_tiling_scheme", "missing.xml"}}, 712},
      {Predefined("broken.xml", "<TileCacheInfo"), 713},
      {Predefined("other.xml", "<Envelope/>"), 713},
      {ChangedScheme("degrees.xml", [](TileCacheInfo& s) { s.spatial_reference = SpatialReference::Wgs84(); }), 707},
      {ChangedScheme("no_levels.xml", [](TileCacheInfo& s) { s.lods.clear(); }), 1931},
      {ChangedScheme("beside.xml", [](TileCacheInfo& s) { s.origin.x = 50000; }), 3418},
  };
  // One service serves all cases, because validating creates no cache that could get in the way of
  // the next case.
  for (const auto& [values, code] : cases) {
    Create run(service, values);
    EXPECT_THAT(run.Codes(), ElementsAre(code)) << run.Told();
  }
}

TEST(CreateCache, OnAContainerisedServerUsesTheNamedStoreOrTheManagedOne) {
  const TestServer server({{"containerised", true}});
  const FileSystemPath store = TestFolder() / "store";
  ASSERT_OK((store / "tiles").CreateDirectories());
  // The last part of the path, `Archive`, is the name by which the tool is later told to use this
  // store.
  const JsonObject item{{"path", "/cloudStores/Archive"},
                        {"type", "cloudStore"},
                        {"info", JsonObject{{"connectionString", store.Text()}, {"objectStore", "tiles"}}}};
  const JsonObject archive = server.Post(server.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  const Given values{
      {"input_service", server.CreateMapService("Roads")}, {"num_of_scales", 1}, {"tile_origin", "0 40000"}};

  Create by_default(values);
  EXPECT_THAT(by_default.Codes(), ElementsAre());
  EXPECT_EQ(by_default["service_cache_directory"], "System Managed Data Store");

  // One letter short of the registered name, so a store is not found by the beginning of its name.
  Create unknown(values, {{"service_cache_directory", "Archiv"}});
  EXPECT_FALSE(unknown.Succeeds());
  EXPECT_THAT(unknown.Codes(), ElementsAre(695));
  ASSERT_TRUE(Create(values, {{"service_cache_directory", "Archive"}}).Succeeds());
  ServiceConfiguration configuration;
  ASSERT_OK(server.Admin().GetConfiguration("Roads", "MapServer", configuration));
  // The service's configuration must refer to the id that the server gave out at registration,
  // which shows that the named store was used and not the managed one.
  EXPECT_EQ(configuration.Property("cacheStoreId"), archive["id"].Text());
  // Takes the service from the front of `values`, so `input_service` has to stay first there.
  ASSERT_TRUE(ClientRun<GPManageMapServerCacheTiles>({values.front()}).Succeeds());
  // The cache has a single level of 2 by 2 tiles. The two finer levels that `CountTiles` also asks
  // for do not exist and count as 0.
  EXPECT_THAT(CountTiles(server, ToText(values.front().second)), ElementsAre(4, 0, 0));
}

}  // namespace
}  // namespace zandrel
