/*
 * Checks the two tools that price a raster analysis task and list where its data lies, along with
 * the parts beneath them: the cost table, the opening of inputs, the rules of single tasks and the
 * prediction of slices. Helpers write small rasters and points with round cell and feature counts,
 * so that an expected price can be worked out by hand. Many tests wrap parameters with Task,
 * execute a tool through RunTool and read the JSON of its Outcome; others call the pricing
 * functions directly with a CostContext. The cost table file is set globally, so a fixture sets it
 * around its tests.
 */
#include "analysis/rasteranalysis/analyze_data_location.h"
#include "analysis/rasteranalysis/estimate_raster_analysis_cost.h"
#include "analysis/rasteranalysis/input_datasets.h"
#include "analysis/rasteranalysis/request_settings.h"
#include "analysis/rasteranalysis/task_cost_rules.h"
#include "analysis/rasteranalysis/trend_prediction.h"
#include "platform/framework/settings/registry.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/process.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A raster of 1,000 by 1,000 cells, made by GDAL.
std::string MakeRaster(std::string_view name, int bands) {
  // The 30 km square lies in UTM zone 33N, so a cell measures 30,000 / 1,000 = 30 m, which the
  // tests of cell sizes rely on. The program gets the bare name while the caller gets a path in
  // the test folder, so the two agree only while programs run with that folder as their working
  // directory.
  EXPECT_EQ(
      RunProgram({"gdal_create", "-q", "-of", "GTiff", "-outsize", "1000", "1000", "-bands", std::to_string(bands),
                  "-a_srs", "EPSG:32633", "-a_ullr", "500000", "30000", "530000", "0", std::string(name)})
          .exit_status,
      0);
  return (TestFolder() / name).Text();
}

// Turns ten bands into ten time slices of one variable. The dimension metadata does this: the
// netCDF driver would otherwise write the bands as separate variables, and the raster would have
// no slices to price.
std::string MakeTenSlices() {
  MakeRaster("ten.tif", 10);
  // The length in the dimension's definition, the number of its values and the bands of the source
  // have to agree at ten.
  EXPECT_EQ(RunProgram({"gdal_translate", "-q", "-of", "netCDF", "-mo", "NETCDF_DIM_EXTRA={time}", "-mo",
                        "NETCDF_DIM_time_DEF={10,6}", "-mo", "NETCDF_DIM_time_VALUES={0,1,2,3,4,5,6,7,8,9}", "ten.tif",
                        "ten.nc"})
                .exit_status,
            0);
  return (TestFolder() / "ten.nc").Text();
}

// Points along one line, so that their extent has no height, in the rasters' spatial reference.
std::string MakePoints(int count) {
  // Eastings grow by 1 m from 500000 at a northing of 100, so even 1,000 points, which end at
  // 500999, stay within the rasters of MakeRaster.
  JsonArray features;
  for (int i = 0; i < count; ++i) {
    features.Add(JsonObject{{"type", "Feature"},
                            {"properties", JsonObject{}},
                            {"geometry", JsonObject{{"type", "Point"}, {"coordinates", JsonArray{500000 + i, 100}}}}});
  }
  // The crs member is needed because GeoJSON without it is read as degrees of longitude and
  // latitude, where 500000 is no valid position. The file name is the same for any count, so
  // points of two counts cannot be kept side by side: use the first before making the second.
  return WriteTestFile(
             "points.geojson",
             JsonObject{{"type", "FeatureCollection"},
                        {"crs", JsonObject{{"type", "name"}, {"properties", JsonObject{{"name", "EPSG:32633"}}}}},
                        {"features", features}}
                 .ToString())
      .Text();
}

// What a run left behind, kept apart from the ToolRun, which ends with RunTool. The output stays
// an empty object when the tool fails, so look at hr before reading it.
struct Outcome {
  HRESULT hr;
  JsonObject output;
  std::vector<GPMessage> messages;
};

// Executes ToolClass with the task as its in_task parameter and the settings as environment
// values, such as cellSize. A failing hr is returned and not reported, because several tests
// expect one; reported here are a parameter that cannot be set and an output that does not parse.
template <class ToolClass>
Outcome RunTool(const std::string& task, const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  ToolRun run(MakeComObject<ToolClass>(nullptr));
  for (const auto& [name, value] : settings) run.Environment().Set(name, value);
  EXPECT_OK(run.Set("in_task", task));
  // The members of a braced list are evaluated from left to right, so the tool has executed by the
  // time its messages are collected. Reordering the members of Outcome would break this.
  Outcome result{run.Execute(), {}, run.Messages().All()};
  if (SUCCEEDED(result.hr)) {
    EXPECT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), result.output));
  }
  return result;
}

// Builds the text of a task. The name goes in as given, so a caller can pass one with a suffix,
// such as FlowDirection_rasteranalytics, to see that the tool accepts it.
std::string Task(std::string_view name, const JsonObject& parameters) {
  return JsonObject{{"name", name}, {"parameters", parameters}}.ToString();
}

// Sets the cost table file before and after a test, so that a table which one test puts in place,
// as ChargesTheCostLevelsOfItsTable does, does not price the tasks of the next. TearDown runs even
// when a fatal assertion has ended the test early.
class RasterAnalysisCost : public testing::Test {
 protected:
  void SetUp() override { SetRasterAnalysisCostTableFile(""); }
  void TearDown() override { SetRasterAnalysisCostTableFile(""); }
};

// Bands and slices multiply the million cells of a raster by different measures: three bands still
// count as one million, five as two million, and ten slices as 5.5 million, not ten.
TEST_F(RasterAnalysisCost, PricesAGenericTaskByItsRastersBandsAndSlices) {
  const struct {
    std::string raster;
    double giga_pixels, credits;
  } cases[] = {{MakeRaster("three.tif", 3), 0.001, 0.01},
               {MakeRaster("five.tif", 5), 0.002, 0.01},
               {MakeTenSlices(), 0.0055, 0.03}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raster);
    const Outcome run =
        RunTool<GPEstimateRasterAnalysisCost>(Task("FlowDirection", {{"inputSurfaceRaster", c.raster}}));
    ASSERT_OK(run.hr);
    // The rasters of three and five bands both come to 0.01 credits, so it is the gigaPixels
    // checked below that tell them apart.
    EXPECT_EQ(run.output["credits"].AsDouble(), c.credits);
    const JsonValue& entry = run.output["functions"].Elements()[0];
    EXPECT_EQ(entry["name"].Text(), "FlowDirection");
    EXPECT_EQ(entry["costFactor"].AsDouble(), 1.0);
    EXPECT_DOUBLE_EQ(*entry["gigaPixels"].AsDouble(), c.giga_pixels);
  }
}

TEST_F(RasterAnalysisCost, ChargesTheCostLevelsOfItsTable) {
  SetRasterAnalysisCostTableFile(
      WriteTestFile("table.dat", R"({"creditsPerGigaPixel": 2000000, "costLevels": {"credits": [100, 1000],
        "factors": [0.8, 0.5]}, "functions": [{"name": "FlowDirection", "costFactor": 1}]})")
          .Text());
  // The suffix of the task's name does not keep it from being recognised as FlowDirection.
  const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(
      Task("FlowDirection_rasteranalytics", {{"inputSurfaceRaster", MakeRaster("three.tif", 3)}}));
  ASSERT_OK(run.hr);
  // The raster's 0.001 gigapixels cost 0.001 x 2,000,000 = 2,000 credits before the levels apply.
  // The first 100 are charged in full, the next 900 at 0.8 and the remaining 1,000 at 0.5: 100 +
  // 720 + 500 = 1,320.
  EXPECT_EQ(run.output["credits"].AsDouble(), 1320);

  // Factors fewer than the levels count as none.
  RasterAnalysisCostTable table;
  // Two levels with a single factor cannot be paired, so the levels are dropped while the rate of
  // the same text is kept.
  table.Read(R"({"creditsPerGigaPixel": 2000000, "costLevels": {"credits": [100, 1000], "factors": [0.8]}})");
  EXPECT_TRUE(table.cost_level_credits.empty());
  // Credits takes cells, not gigapixels: 1e6 / 1e9 x 2,000,000 = 2,000, with no level to reduce
  // it.
  EXPECT_EQ(table.Credits(1e6), 2000);
  // Nothing to pay is written as 0; anything at all to pay is at least a hundredth.
  EXPECT_EQ(JsonValue(table.Credits(0)).ToString(), "0");
  EXPECT_EQ(table.Credits(1e-14), 0.01);
  // A table that has read nothing has a rate of its own: 2,000,000 cells are not free under it.
  EXPECT_EQ(RasterAnalysisCostTable{}.Credits(2e6), 0.01);
}

TEST_F(RasterAnalysisCost, LogsEachFormulaAsAMessageWhenAsked) {
  // The switch is a setting of the current user, outside the tool run, so it has to be on before
  // the tool executes.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, R"(Software\Kelm)", "LogCostCalculation", 1));
  const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(
      Task("CalculateDensity", {{"inputPointOrLineFeatures", MakePoints(1000)}}), {{"cellSize", "10"}});
  // Switched off before the result is asserted: a fatal assertion leaves the test at once, and the
  // logging would stay on for whatever runs next under this user.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, R"(Software\Kelm)", "LogCostCalculation", 0));
  ASSERT_OK(run.hr);
  // A formula is logged behind the name of the parameter that it prices, so the message is found
  // by that prefix and not by its position.
  const auto logged = std::find_if(run.messages.begin(), run.messages.end(), [](const GPMessage& message) {
    return message.type == GPMessageType::kInformative && Contains(message.text, "inputPointOrLineFeatures: ");
  });
  // The assertion has to be fatal, since the next check reads through the iterator.
  ASSERT_NE(logged, run.messages.end());
  // A point counts as 64 x 1,000 = 64,000 cells, so 1,000 points make 6.4e+07. The cell size of 10
  // has no part in it.
  EXPECT_TRUE(Contains(logged->text, "cost based on 1000 point features * s_pointFactor*1000 = 6.4e+07"))
      << logged->text;
}

TEST_F(RasterAnalysisCost, PricesPointsByCountWithoutACellSize) {
  // One point: its extent has neither width nor height, so no cell size can be made of it.
  const std::string points = MakePoints(1);
  // The context names no cell size either, so the price has to come from the count alone: 1 x
  // 64,000.
  CostContext context{.table = LoadRasterAnalysisCostTable()};
  std::vector<Dataset> datasets;
  DatasetReference reference;
  std::string token;
  // The text of an input is first split into what to open and the token that came with it;
  // OpenDataset then needs both.
  ASSERT_OK(MakeDatasetReference(points, reference, token));
  Dataset dataset;
  ASSERT_OK(OpenDataset(reference, token, dataset));
  double cost = 0;
  ASSERT_OK(PixelOrFeatureCost(context, &dataset, cost, {.as_pixels = false, .with_bands = true, .with_slices = true}));
  EXPECT_EQ(cost, 64000);
}

// Density over points whose extent has no area: they are counted, and their extent covers no cell.
TEST_F(RasterAnalysisCost, PricesDensityOverPointsWithoutAreaByTheirCount) {
  // One point gives an extent with neither width nor height, five points one with a width but no
  // height. Five cost 5 x 64,000 = 320,000 cells, or 0.00032 gigapixels.
  for (const int count : {1, 5}) {
    SCOPED_TRACE(count);
    const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(
        Task("CalculateDensity", {{"inputPointOrLineFeatures", MakePoints(count)}}));
    ASSERT_OK(run.hr);
    EXPECT_DOUBLE_EQ(*run.output["functions"].Elements()[0]["gigaPixels"].AsDouble(), count * 64000 / 1e9);
  }
}

// Polygons are cut to an analysis extent given in another spatial reference as to the same extent in their own.
TEST_F(RasterAnalysisCost, CutsPolygonsToAnAnalysisExtentInAnotherReference) {
  // One square of 10 km whose south-west corner lies at easting 500000 on the equator.
  const std::string polygons = WriteTestFile("squares.geojson", R"({"type": "FeatureCollection",
        "crs": {"type": "name", "properties": {"name": "EPSG:32633"}},
        "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
          "coordinates": [[[500000, 0], [510000, 0], [510000, 10000], [500000, 10000], [500000, 0]]]}}]})")
                                   .Text();
  DatasetReference reference;
  std::string token;
  ASSERT_OK(MakeDatasetReference(polygons, reference, token));
  Dataset dataset;
  ASSERT_OK(OpenDataset(reference, token, dataset));
  SpatialReference geographic, utm;
  ASSERT_OK(SpatialReference::FromWkid(4326, geographic));
  ASSERT_OK(SpatialReference::FromWkid(32633, utm));
  // The central meridian of UTM zone 33 is 15 degrees east and has the easting 500000, so this
  // extent begins at the west side of the square. Its 0.045 degrees of longitude are about 5 km at
  // the equator and cut the square to about half its width; its 0.27 degrees of latitude are about
  // 30 km and reach beyond the top.
  const Envelope degrees{15, 0, 15.045, 0.27, geographic};
  Envelope metres;
  ASSERT_OK(Project(degrees, utm, metres));
  double costs[2] = {0, 0};
  int at = 0;
  // The extent in degrees comes first, so costs[0] is the price for which the pricing has to bring
  // the extent and the polygons together, and costs[1] the one whose extent was projected
  // beforehand.
  for (const Envelope& extent : {degrees, metres}) {
    CostContext context{.table = LoadRasterAnalysisCostTable(), .cell_x = 100, .cell_y = 100, .extent = extent};
    ASSERT_OK(PixelOrFeatureCost(context, &dataset, costs[at++],
                                 {.as_pixels = false, .with_bands = true, .with_slices = true}));
  }
  // Two prices of 0 would pass the comparison below, so the polygon has to cost something first.
  EXPECT_GT(costs[1], 0);
  // The tolerance is a millionth of the price, since two ways through a projection need not agree
  // in their last digits.
  EXPECT_NEAR(costs[0], costs[1], costs[1] * 1e-6);
}

// A feature layer of a service says what kind of shapes it holds in the server's own names, and its polygons and
// lines are measured by their shapes, as those of a feature class: the sample's 16 squares of 10 km and its 2 roads of
// 40 km, in cells of 100 m.
TEST_F(RasterAnalysisCost, KnowsAndMeasuresTheShapesOfAServicesFeatureLayer) {
  const TestServer server;
  const std::string url = server.CreateFeatureService("Town");
  const std::string token = server
                                .Post(server.AdminUrl() + "/generateToken",
                                      {{"username", "admin"}, {"password", server.AdministratorPassword()}})["token"]
                                .Text();
  // Shapes and costs are kept by layer name, so that the checks do not depend on the order in
  // which the service lists its layers.
  std::map<std::string, GeometryType> found;
  std::map<std::string, double> cost;
  for (const JsonValue& layer : server.Get(url)["layers"].Elements()) {
    DatasetReference reference;
    // The layer's URL carries no token, so what is split from it is left aside and the
    // administrator's token is passed to OpenDataset instead.
    std::string ignored;
    // A layer listed without an id gives a URL that ends in /-1, and not one that quietly points
    // to layer 0.
    ASSERT_OK(MakeDatasetReference(url + "/" + std::to_string(layer["id"].AsInt().value_or(-1)), reference, ignored));
    Dataset dataset;
    ASSERT_OK(OpenDataset(reference, token, dataset));
    found[layer["name"].Text()] = dataset.layer.shape_type;
    CostContext context{.table = LoadRasterAnalysisCostTable(), .cell_x = 100, .cell_y = 100};
    ASSERT_OK(PixelOrFeatureCost(context, &dataset, cost[layer["name"].Text()],
                                 {.as_pixels = false, .with_bands = true, .with_slices = true}));
  }
  EXPECT_EQ(found["parcels"], GeometryType::kPolygon);
  EXPECT_EQ(found["roads"], GeometryType::kPolyline);
  EXPECT_EQ(found["wells"], GeometryType::kPoint);
  // At this cell size a parcel is 1e8 / 1e4 = 10,000 cells, times 4 x 1,000 = 4e7, and a road is
  // 40,000 / 200 = 200 steps, times 8 x 1,000 = 1.6e6. Wells go by their count, at 64,000 for a
  // point.
  EXPECT_DOUBLE_EQ(cost["parcels"], 16 * (1e8 / 1e4) * 4 * 1000);
  EXPECT_DOUBLE_EQ(cost["roads"], 2 * (40000.0 / 200) * 8 * 1000);
  EXPECT_DOUBLE_EQ(cost["wells"], 3 * 64 * 1000);
}

TEST_F(RasterAnalysisCost, GivesOneEntryForEachFunctionOfAChainInEitherEncoding) {
  const std::string dem = MakeRaster("dem.tif", 1);
  // The XML is passed as the whole task, while the JSON below goes in as the rasterFunction of a
  // GenerateRaster task. In both, Slope is the value of Hillshade's Raster variable and reads the
  // dataset itself.
  const std::string xml = fmt::format(
      R"(<RasterFunction name="Hillshade"><Variable name="Raster"><RasterFunction name="Slope">
           <Variable name="DEM" isDataset="true"><Text>{}</Text></Variable></RasterFunction></Variable></RasterFunction>)",
      dem);
  const JsonObject json{
      {"name", "Hillshade"},
      {"variables",
       JsonArray{JsonObject{
           {"name", "Raster"},
           {"value", JsonObject{{"function", JsonObject{{"name", "Slope"},
                                                        {"variables", JsonArray{JsonObject{{"name", "DEM"},
                                                                                           {"isDataset", true},
                                                                                           {"value", dem}}}}}}}}}}}};
  const Outcome from_xml = RunTool<GPEstimateRasterAnalysisCost>(xml);
  const Outcome from_json = RunTool<GPEstimateRasterAnalysisCost>(Task("GenerateRaster", {{"rasterFunction", json}}));
  ASSERT_OK(from_xml.hr);
  ASSERT_OK(from_json.hr);
  // The whole outputs are compared, so credits and cost factors have to agree between the
  // encodings as well as the names.
  EXPECT_EQ(JsonValue(from_xml.output), JsonValue(from_json.output));
  ASSERT_EQ(from_xml.output["functions"].Elements().Size(), 2U);
  // The inner function comes first: Slope, which reads the raster, is entry 0, and Hillshade,
  // which takes its result, is entry 1.
  EXPECT_EQ(from_xml.output["functions"].Elements()[1]["name"].Text(), "Hillshade");
  EXPECT_EQ(from_xml.output["functions"].Elements()[0]["gigaPixels"].AsDouble(), 0.001);
}

// A function's input given as a service with its token: the token opens the service, and shows nowhere.
TEST_F(RasterAnalysisCost, OpensTheServiceOfAFunctionsInputWithItsToken) {
  const TestServer server;
  const std::string token = server
                                .Post(server.AdminUrl() + "/generateToken",
                                      {{"username", "admin"}, {"password", server.AdministratorPassword()}})["token"]
                                .Text();
  const std::string image =
      server.CreateImageService("Dem", TestServer::Hosted(), FileSystemPath(MakeRaster("served.tif", 1)));
  // The DEM variable has no value here; the function argument of the same name supplies it.
  const JsonObject function{{"name", "Slope"}, {"variables", JsonArray{JsonObject{{"name", "DEM"}}}}};
  // The token comes in two forms: beside the URL in an object, passed here as JSON text, and in
  // the query of the URL.
  for (const JsonValue& dem : {JsonValue(JsonObject{{"url", image}, {"serviceToken", token}}.ToString()),
                               JsonValue(image + "?token=" + token)}) {
    SCOPED_TRACE(dem.ToString());
    const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(
        Task("GenerateRaster", {{"rasterFunction", function}, {"functionArguments", JsonObject{{"DEM", dem}}}}));
    // The messages are joined before the result is asserted so that a failure shows them. They are
    // then searched together with the output, since the token could turn up in either.
    std::string messages;
    for (const GPMessage& message : run.messages) messages += message.text + "\n";
    ASSERT_OK(run.hr) << messages;
    EXPECT_EQ(run.output["functions"].Elements()[0]["gigaPixels"].AsDouble(), 0.001);
    EXPECT_THAT(messages + run.output.ToString(), testing::Not(testing::HasSubstr(token)));
  }
  // Without it, the service refuses.
  const Outcome refused = RunTool<GPEstimateRasterAnalysisCost>(
      Task("GenerateRaster", {{"rasterFunction", function}, {"functionArguments", JsonObject{{"DEM", image}}}}));
  EXPECT_EQ(refused.hr, E_INVALIDARG);
}

// A GenerateRaster task as users write it: the function's input is a path given among the task's arguments.
TEST_F(RasterAnalysisCost, PricesAndLocatesThePathGivenForAFunctionsInput) {
  const std::string dem = MakeRaster("given.tif", 1);
  // The same text goes to both tools, so pricing and locating have to resolve the function's
  // argument alike.
  const std::string task =
      Task("GenerateRaster",
           {{"rasterFunction", JsonObject{{"name", "Slope"}, {"variables", JsonArray{JsonObject{{"name", "DEM"}}}}}},
            {"functionArguments", JsonObject{{"DEM", dem}}}});
  const Outcome priced = RunTool<GPEstimateRasterAnalysisCost>(task);
  ASSERT_OK(priced.hr);
  EXPECT_EQ(priced.output["functions"].Elements()[0]["gigaPixels"].AsDouble(), 0.001);
  const Outcome located = RunTool<GPAnalyzeRasterAnalysisDataLocation>(task);
  ASSERT_OK(located.hr);
  EXPECT_EQ(located.output["locations"], JsonValue(JsonArray{dem}));
}

// Tools used as functions, priced with their further inputs: a barrier that cannot be opened is passed over, an
// observer that cannot be opened fails the estimate, and a calculator is priced by its inner chain.
TEST_F(RasterAnalysisCost, PricesToolFunctionsByTheirFurtherInputs) {
  const std::string dem = MakeRaster("walk.tif", 1);
  const std::string points = MakePoints(1000);
  // Writes a function that stands for a geoprocessing tool. The primary input is given by name and
  // has to be among the variables passed with it.
  const auto tool = [&](std::string_view name, std::string_view primary, std::string_view variables) {
    return fmt::format(R"(<RasterFunction name="GPTool"><Tool name="{}" primaryInput="{}"/>{}</RasterFunction>)", name,
                       primary, variables);
  };
  const auto variable = [](std::string_view name, std::string_view path) {
    return fmt::format(R"(<Variable name="{}" isDataset="true"><Text>{}</Text></Variable>)", name, path);
  };
  const struct {
    const char* name;
    std::string chain;
    HRESULT hr;
    // Null where the estimate fails, as there is then no entry to compare.
    const char* entry;
    // The figure 0.065 is (1,000,000 + 1,000 x 64,000) / 1e9. The calculator's 0.001 is the raster
    // read by the Slope inside it.
    double giga_pixels;
  } cases[] = {
      // 1,000 points on a line are 1,000 x 64,000 cells, on top of the raster's million.
      {"observers",
       tool("Viewshed2_SA", "in_raster", variable("in_raster", dem) + variable("in_observer_features", points)), S_OK,
       "Viewshed2", 0.065},
      {"observers that do not open",
       tool("Viewshed2_sa", "in_raster",
            variable("in_raster", dem) + variable("in_observer_features", "/no/points.gpkg")),
       E_INVALIDARG, nullptr, 0},
      {"barrier that does not open",
       tool("DistanceAccumulation_sa", "in_source_data",
            variable("in_source_data", points) + variable("in_cost_raster", dem) +
                variable("in_barrier_data", "/no/b.tif")),
       S_OK, "DistanceAccumulation", 0.065},
      {"inner chain",
       fmt::format(R"(<RasterFunction name="RasterCalculatorFunction"><Property name="InnerRFxDataset"><RasterFunction
            name="Slope">{}</RasterFunction></Property></RasterFunction>)",
                   variable("DEM", dem)),
       S_OK, "RasterCalculatorFunction", 0.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(c.chain);
    ASSERT_EQ(run.hr, c.hr);
    // Goes on to the next case before the null entry name can be used.
    if (FAILED(c.hr)) continue;
    const JsonArray functions = run.output["functions"].Elements();
    // A single entry is expected even for the calculator: the Slope inside it is priced under the
    // calculator's name. Tool names appear without their _SA or _sa suffix.
    ASSERT_EQ(functions.Size(), 1U) << run.output.ToString();
    EXPECT_EQ(functions[0]["name"].Text(), c.entry);
    EXPECT_NEAR(*functions[0]["gigaPixels"].AsDouble(), c.giga_pixels, 1e-9);
  }
}

// One input that does not open fails the whole estimate, where leaving it out would give too low a
// price. The path is in the last message, so the user can tell which input is meant.
TEST_F(RasterAnalysisCost, FailsAChainWhoseInputDoesNotOpen) {
  const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(
      R"(<RasterFunction name="Slope"><Variable name="DEM" isDataset="true"><Text>/no/dem.tif</Text></Variable></RasterFunction>)");
  EXPECT_EQ(run.hr, E_INVALIDARG);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_TRUE(Contains(run.messages.back().text, "Failed to open input dataset: /no/dem.tif"))
      << run.messages.back().text;
}

// A URL whose path names no service is opened too, by the description that its server gives, with the token attached;
// a refusal of the server is what the caller learns, without the token.
TEST(InputDatasetsByUrl, OpenWhatTheServerDescribesWithTheToken) {
  // The three paths answer with the description of a raster, with a refusal, and with an object
  // that describes neither a raster nor a layer.
  ScriptedServer server;
  server.On("/data/dem", R"({"extent": {"xmin": 0, "ymin": 0, "xmax": 300, "ymax": 200,
      "spatialReference": {"wkid": 32633}}, "pixelSizeX": 10, "pixelSizeY": 10, "bandCount": 2, "pixelType": "F32"})");
  server.On("/data/denied", R"({"error": {"code": 498, "message": "Invalid token."}})");
  server.On("/data/other", R"({"name": "neither"})");

  std::vector<Dataset> datasets;
  ASSERT_OK(OpenInputDatasets(JsonObject{{"url", server.Url("/data/dem")}, {"serviceToken", "s3cret"}}, datasets));
  ASSERT_EQ(datasets.size(), 1U);
  EXPECT_EQ(datasets[0].raster.band_count, 2);
  EXPECT_EQ(datasets[0].raster.extent.xmax, 300.0);
  const std::vector<ScriptedServer::Request> requests = server.Requests("/data/dem");
  // The server may be asked more than once, and the token has to come with each request. Without
  // this check, the loop below would pass on an empty list.
  ASSERT_FALSE(requests.empty());
  for (const ScriptedServer::Request& request : requests) EXPECT_EQ(request.parameters.at("token"), "s3cret");

  for (const char* path : {"/data/denied", "/data/other"}) {
    SCOPED_TRACE(path);
    // Error information outlasts the call that set it, so it is cleared here to make sure that the
    // text checked below comes from this path.
    ClearErrorInfo();
    EXPECT_EQ(OpenInputDatasets(JsonObject{{"url", server.Url(path)}, {"serviceToken", "s3cret"}}, datasets),
              E_INVALIDARG);
    // One request shows that the first answer is taken as final and the URL is not tried in
    // another way.
    EXPECT_EQ(server.Requests(path).size(), 1U);
    EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("Failed to open input dataset: " + server.Url(path)));
    EXPECT_THAT(GetErrorDescription(), testing::Not(testing::HasSubstr("s3cret")));
  }
  // The error still held is that of /data/other, the last path of the loop, so that path has to
  // stay last.
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("names no image service or feature layer"));
  ClearErrorInfo();
  // The result was checked above, so here just the text counts: the server's own reason has to
  // come through to the caller.
  IgnoreFailure(OpenInputDatasets(JsonObject{{"url", server.Url("/data/denied")}}, datasets));
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("Invalid token."));
}

TEST_F(RasterAnalysisCost, RefusesBadTasksAndShowsNoToken) {
  const std::string raster = MakeRaster("three.tif", 3);
  // The cases follow a task from the outside in: text that is not JSON, no name, no parameters,
  // names that are not priced, an input that does not open, and parameters without an input that
  // the task knows, which leaves nothing to price. The first text breaks off behind a token, so
  // the message about it must not quote the text.
  const struct {
    std::string task, message;
  } cases[] = {
      {R"({"name": "FlowDirection", "serviceToken": "SECRET1", )", "Invalid Task JSON"},
      {R"({"parameters": {}})", "Missing required Task name"},
      {R"({"name": "FlowDirection"})", "Missing required Task parameters"},
      {R"({"name": "Nope", "parameters": {}})", "Bad Task/Tool name: Nope"},
      {R"({"name": "ExportService", "parameters": {}})", "Bad Task/Tool name: ExportService"},
      {Task("FlowDirection", {{"inputSurfaceRaster", JsonObject{{"url", "/no/x.tif"}, {"serviceToken", "SECRET1"}}}}),
       "Failed to open input dataset: /no/x.tif"},
      {Task("FlowDirection", {{"other", raster}}),
       "Failed to estimate Task cost (possibly zero giga pixels): FlowDirection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(c.task);
    EXPECT_TRUE(FAILED(run.hr));
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back().code, 888888);
    EXPECT_TRUE(Contains(run.messages.back().text, c.message)) << run.messages.back().text;
    // The token is looked for in each message and not just the last, since an earlier one could
    // quote the task or the input.
    for (const GPMessage& message : run.messages) EXPECT_FALSE(Contains(message.text, "SECRET1")) << message.text;
  }
}

TEST_F(RasterAnalysisCost, PricesAtTheRequestsCellSizeAndRefusesOneThatIsNoPositiveNumber) {
  const std::string raster = MakeRaster("one.tif", 1);  // 30 m cells over 30 km.
  // Takes the size as an object or as text that holds JSON, the two forms used below.
  const auto task = [&](JsonValue size) {
    return Task("FlowDirection", {{"inputSurfaceRaster", raster}, {"outputCellsize", std::move(size)}});
  };
  const Outcome coarse = RunTool<GPEstimateRasterAnalysisCost>(task(JsonObject{{"distance", 60}}));
  ASSERT_OK(coarse.hr);
  // 30 km in cells of 60 m make 500 by 500 = 250,000 cells, a quarter of the raster's own million.
  EXPECT_DOUBLE_EQ(*coarse.output["functions"].Elements()[0]["gigaPixels"].AsDouble(), 500 * 500 / 1e9);

  // One bad member refuses the size even beside good ones: an x of 0 with a y of 30, or an
  // infinite distance with x and y of 30. The last case is JSON given as text, with a word in
  // place of the number.
  const JsonValue refused[] = {JsonObject{{"distance", -10}}, JsonObject{{"x", "NaN"}}, JsonObject{{"x", 0}, {"y", 30}},
                               JsonObject{{"x", 30}, {"y", 30}, {"distance", "inf"}},
                               JsonValue(R"({"distance": "ten"})")};
  for (const JsonValue& size : refused) {
    SCOPED_TRACE(size.ToString());
    const Outcome run = RunTool<GPEstimateRasterAnalysisCost>(task(size));
    EXPECT_EQ(run.hr, E_INVALIDARG);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(Contains(run.messages.back().text, "the cell size is not a positive number"))
        << run.messages.back().text;
  }

  // A positive cell size so small that the cells are more than a double holds: the price is no number.
  const Outcome tiny = RunTool<GPEstimateRasterAnalysisCost>(task(JsonObject{{"distance", 1e-300}}));
  // Along one side, 30,000 / 1e-300 = 3e304 cells still fit a double, whose limit is about
  // 1.8e308, but the product of two sides does not. The size is positive and passes the check on
  // cell sizes, so the finished price needs a check of its own.
  EXPECT_EQ(tiny.hr, E_INVALIDARG);
  ASSERT_FALSE(tiny.messages.empty());
  EXPECT_EQ(tiny.messages.back().code, 888888);
  EXPECT_TRUE(Contains(tiny.messages.back().text,
                       "Failed to estimate Task cost (the cost is not a finite number): FlowDirection"))
      << tiny.messages.back().text;
}

TEST_F(RasterAnalysisCost, AppliesTheRulesOfTasksWithInputsOfTheirOwn) {
  const std::string raster = MakeRaster("cost.tif", 1);
  const std::string points = MakePoints(10);
  // The rules are called directly from here on, without a tool, so the results are plain cells
  // before any credits are worked out.
  CostContext context{.table = LoadRasterAnalysisCostTable()};
  double cells = 0;
  // A raster input and a feature source: the source is priced once, as features, and four outputs add 0.8.
  ASSERT_OK(TaskRuleCost("DistanceAllocation", context,
                         {{"inputCostRaster", raster},
                          {"inputSourceRasterOrFeatures", points},
                          {"outputBackDirectionRasterName", ""},
                          {"outputSourceDirectionRasterName", "a"},
                          {"outputSourceLocationRasterName", "b"},
                          {"outputDistanceAccumulationRasterName", "c"}},
                         cells));
  // Each of the four output names adds 0.2, so the price is 1,640,000 x 1.8 = 2,952,000. Pricing
  // the source a second time would raise the sum in brackets.
  EXPECT_DOUBLE_EQ(cells, (1e6 + 10 * 64000) * 1.8);

  // A context made anew keeps the price of one task from depending on the task before it.
  context = {.table = LoadRasterAnalysisCostTable()};
  ASSERT_OK(TaskRuleCost(
      "ZonalStatisticsAsTable", context,
      {{"inputValueRaster", raster}, {"inputZoneRasterOrFeatures", points}, {"statisticType", "all"}}, cells));
  // All statistics together double the price: 1,640,000 x 2 = 3,280,000.
  EXPECT_DOUBLE_EQ(cells, (1e6 + 10 * 64000) * 2);

  context = {.table = LoadRasterAnalysisCostTable()};
  EXPECT_EQ(TaskRuleCost("Watershed", context, {{"inputFlowDirectionRaster", raster}}, cells), E_INVALIDARG);
  EXPECT_TRUE(Contains(GetErrorDescription(), "Missing input pour point raster or feature class."));
  // S_FALSE says that the task has no rule of its own. It is a success code, so a caller that
  // tests with SUCCEEDED alone would take the cells for a price.
  EXPECT_EQ(TaskRuleCost("FlowDirection", context, {}, cells), S_FALSE);
}

// A raster of 1,000,000 cells, ten points (640,000 as features), and each task's inputs in their roles.
TEST_F(RasterAnalysisCost, PricesEachTaskOfItsOwnRuleByTheRolesOfItsInputs) {
  const std::string raster = MakeRaster("cost.tif", 1);
  const std::string slices = MakeTenSlices();
  const std::string points = MakePoints(10);
  // Shared by the two optimal path tasks, which differ in the kind of their output but cost the
  // same: two rasters of 1,000,000 cells and 640,000 for the points.
  const JsonObject path{{"inputDestinationRasterOrFeatures", points},
                        {"inputDistanceAccumulationRaster", raster},
                        {"inputBackDirectionRaster", raster}};
  const struct {
    const char* task;
    JsonObject parameters;
    // An optional output adds 0.2, as in CreateViewshed: 1,640,000 x 1.2 = 1,968,000. The ten
    // slices of SummarizeRasterWithin count as 5.5 million cells. For sample, the location data
    // alone is priced, and the raster that it reads adds nothing.
    double cells;
  } cases[] = {
      {"CreateViewshed",
       {{"inputElevationSurface", raster}, {"inputObserverFeatures", points}, {"aboveGroundLevelOutputName", "a"}},
       (1e6 + 640000) * 1.2},
      {"OptimalPathAsLine", path, 2e6 + 640000},
      {"OptimalPathAsRaster", path, 2e6 + 640000},
      // Points on one line have no area to count cells in.
      {"OptimalRegionConnections",
       {{"inputRegionRasterOrFeatures", points}, {"outputNeighborConnectionsName", "n"}},
       640000 * 1.2},
      {"DeriveContinuousFlow", {{"inputSurfaceRaster", raster}, {"outputFlowDirectionRasterName", "f"}}, 1.2e6},
      {"SummarizeRasterWithin",
       {{"inputRasterLayertoSummarize", slices}, {"inputZoneLayer", points}, {"processAsMultidimensional", true}},
       5.5e6 + 640000},
      {"ClassifyObjectsUsingDeepLearning", {{"inputRaster", raster}}, 1e6},
      {"sample", {{"inRasters", raster}, {"inLocationData", points}}, 640000},
      {"DistanceAccumulation", {{"inputSourceRasterOrFeatures", points}}, 640000},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that the cases stay independent and can be reordered.
    CostContext context{.table = LoadRasterAnalysisCostTable()};
    double cells = 0;
    ASSERT_OK(TaskRuleCost(c.task, context, c.parameters, cells)) << c.task;
    EXPECT_DOUBLE_EQ(cells, c.cells) << c.task;
  }
}

// A trend is priced by the slices that it predicts: values listed, or an interval between numbers or dates.
TEST_F(RasterAnalysisCost, PredictsTheSlicesOfATrend) {
  const struct {
    JsonObject parameters;
    // Both ends of an interval count. From 1 to 10 by 3 gives 1, 4, 7 and 10, so four slices; 2020
    // to 2030 by years gives 11, and 1 to 8 January by days gives 8. From 15 January by two
    // months, the sixth date is 15 November, and the next would lie beyond the end of 1 December.
    int64_t slices;
  } cases[] = {
      {{{"dimensionValues", "[\"2021\", \"2022\"]"}}, 2},
      {{{"dimensionValues", JsonArray{"2021", "", "2022"}}}, 2},
      {{{"dimensionDefinition", "by_interval"}, {"start", "1"}, {"end", "10"}, {"intervalValue", 3}}, 4},
      {{{"dimensionDefinition", "BY_INTERVAL"},
        {"start", "2020-01-01"},
        {"end", "2030-01-01"},
        {"intervalUnit", "YEARS"},
        {"intervalValue", 1}},
       11},
      {{{"dimensionDefinition", "BY_INTERVAL"},
        {"start", "2020-01-15"},
        {"end", "2020-12-01"},
        {"intervalUnit", "MONTHS"},
        {"intervalValue", 2}},
       6},
      {{{"dimensionDefinition", "BY_INTERVAL"},
        {"start", "2020-01-01T00:00:00Z"},
        {"end", "2020-01-08T00:00:00Z"},
        {"intervalUnit", "DAYS"},
        {"intervalValue", 1}},
       8},
  };
  // The input is given a band count and no slices, so the slices counted below have to come from
  // the parameters.
  Dataset input;
  input.raster.band_count = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters.ToString());
    Dataset predicted;
    ASSERT_OK(PredictionDataset(c.parameters, input, predicted));
    EXPECT_EQ(predicted.raster.CountSlices({}), c.slices);
  }
}

TEST(RasterAnalysisDataLocation, ListsEachLocationOnceWithoutTokens) {
  const std::string a = MakeRaster("a.tif", 1);
  const std::string b = MakeRaster("b.tif", 1);
  // The service carries a token in its query and another in a member of its own, and both have to
  // be gone from the location.
  const JsonObject service{{"url", "http://h/s/rest/services/Dem/ImageServer?token=SECRET2"},
                           {"serviceToken", "SECRET3"}};
  // Nothing in this test serves that URL, and still the call succeeds: a location is taken from
  // the task's text, without the data having to open.
  const Outcome run = RunTool<GPAnalyzeRasterAnalysisDataLocation>(
      Task("Sample_sa", {{"inRasters", JsonArray{b, a, b}}, {"inLocationData", service}}));
  ASSERT_OK(run.hr);
  EXPECT_EQ(run.output["name"].Text(), "Sample");
  // The rasters were given as b, a, b and come out as a, b: the repeated one is dropped, and the
  // order is not that of the task.
  EXPECT_EQ(run.output["locations"], JsonValue(JsonArray{a, b, "http://h/s/rest/services/Dem/ImageServer"}));
  EXPECT_FALSE(Contains(run.output.ToString(), "SECRET"));

  // Listing locations also checks that the task is complete: without its location data, Sample
  // fails instead of giving a partial list.
  const Outcome missing = RunTool<GPAnalyzeRasterAnalysisDataLocation>(Task("Sample", {{"inRasters", a}}));
  EXPECT_EQ(missing.hr, E_INVALIDARG);
  EXPECT_TRUE(Contains(missing.messages.back().text, "Missing Sample input location feature class / raster."));
}

}  // namespace
}  // namespace zandrel
