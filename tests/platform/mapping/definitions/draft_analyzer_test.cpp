#include "platform/mapping/definitions/draft_analyzer.h"

#include "platform/mapping/definitions/data_store_helper.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

ServiceManifest Draft(std::string_view type, JsonObject service = {}) {
  service.Set("serviceName", "Town");
  service.Set("type", std::string(type));
  ServiceManifest manifest;
  manifest.configurations.push_back(ServiceConfiguration("", service));
  return manifest;
}

std::vector<std::string> Codes(const JsonObject& result) {
  std::vector<std::string> codes;
  for (const JsonValue& error : result["errors"].Elements()) codes.push_back(error["code"].Text());
  return codes;
}

class DraftAnalyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    MapDocument document;
    ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document));
    map_ = document.maps[0];
  }
  void TearDown() override { DataStoreHelper::Get().Reset(); }
  Map map_;
};

TEST_F(DraftAnalyzer, ASoundDraftHasNoFindings) {
  const JsonObject result = AnalyzeDraft(Draft("MapServer"), map_);
  EXPECT_THAT(Codes(result), IsEmpty());
  EXPECT_EQ(result["warnings"].Elements().Size(), 0u);
}

TEST_F(DraftAnalyzer, FindsWhatStopsStaging) {
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "data");
  const JsonObject with_features{
      {"extensions", JsonArray{JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}}}}};
  const struct {
    const char* name;
    ServiceManifest draft;
    std::vector<Layer> add_layers;
    bool empty_map;
    std::vector<std::string> codes;
  } cases[] = {
      {"a layer without data", Draft("MapServer"), {{.name = "Nothing"}}, false, {"00100"}},
      {"a layer whose data is gone",
       Draft("MapServer"),
       {{.name = "Gone", .data = {.path = TestFolder() / "gone.gpkg", .dataset = "x"}}},
       false,
       {"00100"}},
      {"a table that is not there",
       Draft("MapServer"),
       {{.name = "Missing", .data = {.path = TestFolder() / "data/sample.gpkg", .dataset = "missing"}}},
       false,
       {"00100"}},
      {"a map without layers and tables", Draft("MapServer"), {}, true, {"00101"}},
      {"a raster in a feature service",
       Draft("FeatureServer"),
       {{.name = "Photo", .type = LayerType::kRaster, .data = {.path = raster}}},
       false,
       {"00102"}},
      {"a raster of a map service with feature access",
       Draft("MapServer", with_features),
       {{.name = "Photo", .type = LayerType::kRaster, .data = {.path = raster}}},
       false,
       {"00102"}},
      {"a raster of a map service",
       Draft("MapServer"),
       {{.name = "Photo", .type = LayerType::kRaster, .data = {.path = raster}}},
       false,
       {}},
      {"a raster function over rasters that are there",
       Draft("MapServer"),
       {{.name = "Ratio", .type = LayerType::kRaster, .sources = {{.path = raster}, {.path = raster}}}},
       false,
       {}},
      {"a layer over two sources, one of them gone",
       Draft("MapServer"),
       {{.name = "Joined",
         .sources = {{.path = TestFolder() / "data/sample.gpkg", .dataset = "wells"},
                     {.path = TestFolder() / "gone.gpkg", .dataset = "x"}}}},
       false,
       {"00100"}},
      {"the retired provider",
       Draft("MapServer", {{"properties", JsonObject{{"provider", "corvane"}}}}),
       {},
       false,
       {"00323"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map map = c.empty_map ? Map{} : map_;
    for (const Layer& layer : c.add_layers)
      map.layers.push_back({.name = "Group", .type = LayerType::kGroup, .layers = {layer}});
    const JsonObject result = AnalyzeDraft(c.draft, map);
    EXPECT_EQ(Codes(result), c.codes);
    if (!c.codes.empty() && !c.add_layers.empty()) {
      EXPECT_THAT(result["errors"].Elements()[0]["message"].Text(), HasSubstr(c.add_layers[0].name));
    }
  }
}

TEST_F(DraftAnalyzer, WarnsOfDataOutsideTheRegisteredStoresWhileThoseStayInPlace) {
  DataStoreHelper& helper = DataStoreHelper::Get();
  helper.SetDataStores({}, {{.path = "/elsewhere"}});
  EXPECT_EQ(AnalyzeDraft(Draft("MapServer"), map_)["warnings"].Elements().Size(), 0u);
  helper.SetMode(DataCopyMode::kUnregistered);
  const JsonObject result = AnalyzeDraft(Draft("MapServer"), map_);
  ASSERT_EQ(result["warnings"].Elements().Size(), 4u);
  EXPECT_THAT(result["warnings"].Elements()[0].Text(), HasSubstr("24011: The data of the layer 'Wells'"));
  helper.SetDataStores({}, {{.path = (TestFolder() / "data").Text()}});
  EXPECT_EQ(AnalyzeDraft(Draft("MapServer"), map_)["warnings"].Elements().Size(), 0u);
}

}  // namespace
}  // namespace zandrel
