/*
 * Loads one chain of raster functions from XML and from JSON, checks that both give the same
 * model, and walks it. The model is a tree in which the value of a variable may itself be a
 * function, and FunctionChain pairs a function with arguments that go before its variables' own
 * values. A walk hands inputs and functions to a ForeachOperator, here Recorder, whose result
 * decides whether it goes on. The input /data/dem.tif must not exist on the machine, since the
 * last case counts on its failing to open.
 */
#include "platform/raster/raster_function.h"

#include "platform/com/error_info.h"
#include "platform/raster/raster_function_walk.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A hillshade of the slope of a clipped DEM, beside a viewshed tool over the same DEM, added by a calculator whose
// inner chain is given as a property.
constexpr std::string_view kXml = R"(<RasterFunction name="Arithmetic">
  <Property name="FunctionName"><Text>Plus</Text></Property>
  <Variable name="Raster" isDataset="true">
    <RasterFunction name="Hillshade">
      <Variable name="Raster">
        <RasterFunction name="Slope">
          <Variable name="DEM" isDataset="true"><Text>/data/dem.tif</Text></Variable>
          <Variable name="ZFactor"><Number>1.5</Number></Variable>
        </RasterFunction>
      </Variable>
    </RasterFunction>
  </Variable>
  <Variable name="Raster2">
    <RasterFunction name="GPTool">
      <Tool name="Viewshed2_sa" primaryInput="in_raster"/>
      <Variable name="in_raster" isDataset="true"><Dataset>/data/dem.tif</Dataset></Variable>
      <Variable name="in_observer_features" isDataset="true"><Text>/data/towers.gpkg/towers</Text></Variable>
      <Variable name="refraction"><Boolean>true</Boolean></Variable>
    </RasterFunction>
  </Variable>
  <Variable name="Rasters"><List><Dataset>/data/a.tif</Dataset><Dataset>https://h/s/rest/services/B/ImageServer</Dataset></List></Variable>
</RasterFunction>)";

// The model of kXml again: a bare string stands for Text, an object with "dataset" for Dataset, an
// array for List and an object with "function" for a nested RasterFunction. Change the two
// together, since the first case compares what is written from each.
constexpr std::string_view kJson = R"({"name": "Arithmetic", "properties": {"FunctionName": "Plus"},
  "variables": [
    {"name": "Raster", "isDataset": true, "value": {"function": {"name": "Hillshade", "variables": [
      {"name": "Raster", "value": {"function": {"name": "Slope", "variables": [
        {"name": "DEM", "isDataset": true, "value": "/data/dem.tif"},
        {"name": "ZFactor", "value": 1.5}]}}}]}}},
    {"name": "Raster2", "value": {"function": {"name": "GPTool", "tool": {"name": "Viewshed2_sa", "primaryInput": "in_raster"},
      "variables": [
        {"name": "in_raster", "isDataset": true, "value": {"dataset": "/data/dem.tif"}},
        {"name": "in_observer_features", "isDataset": true, "value": "/data/towers.gpkg/towers"},
        {"name": "refraction", "value": true}]}}},
    {"name": "Rasters", "value": [{"dataset": "/data/a.tif"}, {"dataset": "https://h/s/rest/services/B/ImageServer"}]}]})";

// Records what a walk meets, as "function name" or "@location".
class Recorder final : public ForeachOperator {
 public:
  HRESULT Operate(const WalkObject& object) override {
    // An object with a chain is a function. One without is an input, and only then is the
    // reference read.
    met.push_back(object.chain ? object.chain->function->name : "@" + object.reference->Location());
    // The object is recorded before this check, so the one that fails is in the list too. The size
    // is at least 1 by now, so the default 0 never matches and the walk runs to its end.
    return met.size() == fail_at ? E_ABORT : S_OK;
  }
  std::vector<std::string> met;
  size_t fail_at = 0;
};

TEST(RasterFunction, ReadsOneModelFromXmlAndFromJson) {
  RasterFunctionPtr from_xml, from_json;
  RasterFunctionArguments arguments;
  ASSERT_OK(RasterUtil::LoadRasterFunction(kXml, from_xml, arguments));
  ASSERT_OK(RasterUtil::LoadRasterFunction(kJson, from_json, arguments));
  for (const RasterFunctionPtr& function : {from_xml, from_json}) {
    ASSERT_EQ(function->name, "Arithmetic");
    // Names are found whatever their case: the chain spells this one FunctionName.
    EXPECT_EQ(function->Property("functionname")->text, "Plus");
    const RasterFunction& viewshed = *function->Variable("Raster2")->value.function;
    EXPECT_EQ(viewshed.tool_name, "Viewshed2_sa");
    EXPECT_EQ(viewshed.primary_input, "in_raster");
    EXPECT_TRUE(viewshed.Variable("in_observer_features")->is_dataset);
    EXPECT_EQ(viewshed.Variable("refraction")->value.kind, FunctionValue::Kind::kBoolean);
    // Two steps down: Arithmetic holds Hillshade and that holds Slope, both times in a variable
    // named Raster.
    const RasterFunction& slope = *function->Variable("Raster")->value.function->Variable("Raster")->value.function;
    EXPECT_EQ(slope.Variable("ZFactor")->value.number, 1.5);
  }
  // Each encoding writes what it reads, and the other reads that back.
  RasterFunctionPtr again;
  // Written texts are compared in place of the trees. The XML model, passed through JSON, must be
  // written just like the model read from kJson, so this covers both the round trip and the
  // likeness of the two sources.
  ASSERT_OK(RasterFunctionFromJson(RasterFunctionToJson(*from_xml), again));
  EXPECT_EQ(RasterFunctionToXml(*again), RasterFunctionToXml(*from_json));
  ASSERT_OK(RasterFunctionFromXml(RasterFunctionToXml(*from_json), again));
  EXPECT_EQ(RasterFunctionToJson(*again), RasterFunctionToJson(*from_xml));
}

TEST(RasterFunction, LoadsFromAFileAndRefusesWhatIsNoChain) {
  RasterFunctionPtr function;
  RasterFunctionArguments arguments;
  // The first argument may be a path as well as the text of a chain, and both encodings are read
  // from files too.
  ASSERT_OK(RasterUtil::LoadRasterFunction(WriteTestFile("chain.rft.xml", kXml).Text(), function, arguments));
  EXPECT_EQ(function->name, "Arithmetic");
  ASSERT_OK(RasterUtil::LoadRasterFunction(WriteTestFile("chain.json", kJson).Text(), function, arguments));
  EXPECT_EQ(function->name, "Arithmetic");

  // In order: nothing at all, JSON cut short, a wrong root element, a missing file, a function
  // without a name, and a number that is none. They all end in the same code.
  for (const std::string_view text :
       {"", "{\"name\": \"Slope\"", "<Other/>", "/no/such/file.xml", "{\"variables\": []}",
        "<RasterFunction name='A'><Variable name='x'><Number>x</Number></Variable></RasterFunction>"}) {
    EXPECT_EQ(RasterUtil::LoadRasterFunction(text, function, arguments), E_INVALIDARG) << text;
  }
}

TEST(RasterFunction, ArgumentsOverTheVariablesOwnValues) {
  RasterFunctionPtr function;
  RasterFunctionArguments arguments;
  ASSERT_OK(RasterUtil::LoadRasterFunction(kJson, function, arguments));
  // The chain starts without arguments, so the variable's own value shows until one is set.
  FunctionChain slope{function->Variable("Raster")->value.function->Variable("Raster")->value.function, {}};
  EXPECT_EQ(slope.Value("dem").text, "/data/dem.tif");
  slope.arguments.Set("DEM", FunctionValue::Text("/other.tif"));
  EXPECT_EQ(slope.Value("DEM").text, "/other.tif");
  // An unknown name gives an empty value and no error.
  EXPECT_TRUE(slope.Value("Missing").IsEmpty());
}

TEST(ForeachDatasetName, MeetsEachInputBeforeItsFunctionAndStopsAtAFailure) {
  RasterFunctionPtr function;
  RasterFunctionArguments arguments;
  ASSERT_OK(RasterUtil::LoadRasterFunction(kXml, function, arguments));
  Recorder recorder;
  ASSERT_OK(ForeachDatasetName(FunctionChain{function, arguments}, recorder));
  // Variables are walked in order and a function comes after all it depends on. The DEM is met
  // twice because two functions use it. Members of the list count as inputs though Rasters is not
  // marked isDataset, while numbers, booleans and properties are passed over.
  EXPECT_EQ(recorder.met, (std::vector<std::string>{"@/data/dem.tif", "Slope", "Hillshade", "@/data/dem.tif",
                                                    "@/data/towers.gpkg/towers", "GPTool", "@/data/a.tif",
                                                    "@https://h/s/rest/services/B/ImageServer", "Arithmetic"}));
  Recorder failing;
  // The second object is Slope, right after its DEM. The operator's own code comes back from the
  // walk, and nothing more is met.
  failing.fail_at = 2;
  EXPECT_EQ(ForeachDatasetName(FunctionChain{function, arguments}, failing), E_ABORT);
  EXPECT_EQ(failing.met.size(), 2U);
}

TEST(ForeachDataset, FailsNamingAnInputThatDoesNotOpen) {
  RasterFunctionPtr function;
  RasterFunctionArguments arguments;
  ASSERT_OK(RasterUtil::LoadRasterFunction(kXml, function, arguments));
  Recorder recorder;
  // Unlike ForeachDatasetName, this walk opens an input before handing it over, so it fails at the
  // first one and the recorder sees nothing.
  EXPECT_EQ(ForeachDataset(FunctionChain{function, arguments}, recorder), E_INVALIDARG);
  EXPECT_TRUE(recorder.met.empty());
  // Only the end is compared, so the description may begin with other words.
  EXPECT_TRUE(GetErrorDescription().ends_with("Failed to open input dataset: /data/dem.tif")) << GetErrorDescription();
}

}  // namespace
}  // namespace zandrel
