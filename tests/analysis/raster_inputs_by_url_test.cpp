/*
 * Checks that raster tools give the same cells for an input read from a service as for the file
 * behind it. RunTask executes a tool by name and reads its first output back as cells, and
 * ExpectSameCells compares two such results. The one test publishes a raster and a GeoPackage on a
 * test server, and runs a tool on the file first and on the service next, so that the file's
 * result is the yardstick. Tokens are passed in the forms that an input may take and then looked
 * for in the messages.
 */
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/raster/raster_cells.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

SpatialReference Utm() {
  SpatialReference reference;
  EXPECT_OK(SpatialReference::FromWkid(32633, reference));
  return reference;
}

// The cells are read only after a success and stay empty otherwise, so check hr before comparing
// them.
struct Outcome {
  HRESULT hr;
  std::string messages;
  Cells cells;
};

// Looks the tool up by name, as a client would, and writes its results to a workspace within the
// test folder. Runs of one test share that workspace, so their output names have to differ.
Outcome RunTask(std::string_view tool, const std::vector<std::pair<std::string, std::string>>& values) {
  ComPtr<IGPFunction> function;
  EXPECT_OK(CreateTool(tool, function));
  ToolRun run(function);
  run.Environment().Set("workspace", (TestFolder() / "out").Text());
  for (const auto& [name, value] : values) EXPECT_OK(run.Set(name, value));
  // The messages are joined before the output is read, so that an output that cannot be read is
  // reported along with them.
  Outcome outcome{run.Execute(), "", {}};
  for (const GPMessage& message : run.Messages().All()) outcome.messages += message.text + "\n";
  if (SUCCEEDED(outcome.hr)) EXPECT_OK(ReadCells(ToText(run.Outputs().front()), outcome.cells)) << outcome.messages;
  return outcome;
}

// The grids are asserted first because the loop uses one index for both results. A fatal assertion
// ends just this helper, and the calling test goes on.
void ExpectSameCells(const Cells& ours, const Cells& theirs) {
  ASSERT_EQ(ours.grid, theirs.grid);
  ASSERT_EQ(ours.BandCount(), theirs.BandCount());
  for (size_t i = 0; i < ours.bands[0].size(); ++i) {
    // Two NoData cells count as the same even where their values do not compare equal, as with
    // NaN.
    EXPECT_TRUE(ours.bands[0][i] == theirs.bands[0][i] || (IsNoData(ours.bands[0][i]) && IsNoData(theirs.bands[0][i])))
        << i;
  }
}

// A raster published as an image service, and features published as a hosted feature layer, give a tool the very
// result that their files give it. The token that comes with an input reaches no message.
TEST(RasterInputsByUrl, AnImageServiceAndAFeatureLayerGiveWhatTheirFilesGive) {
  const TestServer server;
  const std::string token = server
                                .Post(server.AdminUrl() + "/generateToken",
                                      {{"username", "admin"}, {"password", server.AdministratorPassword()}})["token"]
                                .Text();

  // A valley of 12 by 10 cells of 10 m that falls towards its middle column and to the south.
  const CellGrid grid{{500000, 0, 500120, 100, Utm()}, 12, 10};
  Cells surface = Cells::Filled(grid, 1, 0);
  for (int row = 0; row < 10; ++row) {
    // Column 5 is the floor of the valley. The north-west cell is 5 x 10 + 9 = 59 and the floor in
    // the last row is 0. A step across changes the height by 10 and a step south by 1, so no two
    // neighbours in a row or column are level.
    for (int column = 0; column < 12; ++column) surface.At(0, column, row) = std::abs(column - 5) * 10.0 + (9 - row);
  }
  const FileSystemPath raster = TestFolder() / "valley.tif";
  ASSERT_OK(WriteCells(raster, surface, PixelType::kF32, -9999));
  const std::string image = server.CreateImageService("Valley", {}, raster);

  const Outcome from_file =
      RunTask("FlowDirection", {{"inputSurfaceRaster", raster.Text()}, {"outputFlowDirectionName", "file_flow"}});
  ASSERT_OK(from_file.hr) << from_file.messages;
  // This service is opened with its URL alone; those published as hosted, further down, need a
  // token.
  const Outcome from_service = RunTask("FlowDirection", {{"inputSurfaceRaster", JsonObject{{"url", image}}.ToString()},
                                                         {"outputFlowDirectionName", "service_flow"}});
  ASSERT_OK(from_service.hr) << from_service.messages;
  ExpectSameCells(from_service.cells, from_file.cells);

  // A raster function's input: a service that needs its token, given with it, and refused without it.
  const std::string hosted = server.CreateImageService("HostedValley", TestServer::Hosted(), raster);
  // The function's Raster variable has no value in the chain, and the argument of that name fills
  // it with the path or service under test.
  const auto hillshade = [](const std::string& input, const std::string& name) {
    return RunTask("GenerateRaster", {{"rasterFunction", R"({"name": "Hillshade", "variables": [{"name": "Raster"}]})"},
                                      {"functionArguments", JsonObject{{"Raster", input}}.ToString()},
                                      {"outputName", name}});
  };
  const Outcome shaded_file = hillshade(raster.Text(), "file_shade");
  ASSERT_OK(shaded_file.hr) << shaded_file.messages;
  for (const std::string& input :
       {JsonObject{{"url", hosted}, {"serviceToken", token}}.ToString(), hosted + "?token=" + token}) {
    // The two inputs differ in length, which gives their outputs different names in the shared
    // workspace.
    const Outcome shaded = hillshade(input, "service_shade" + std::to_string(input.size()));
    ASSERT_OK(shaded.hr) << shaded.messages;
    ExpectSameCells(shaded.cells, shaded_file.cells);
    EXPECT_THAT(shaded.messages, Not(HasSubstr(token)));
  }
  // Or in the chain itself.
  const Outcome in_chain = RunTask(
      "GenerateRaster",
      {{"rasterFunction",
        JsonObject{{"name", "Hillshade"},
                   {"variables", JsonArray{JsonObject{
                                     {"name", "Raster"}, {"isDataset", true}, {"value", hosted + "?token=" + token}}}}}
            .ToString()},
       {"outputName", "chain_shade"}});
  ASSERT_OK(in_chain.hr) << in_chain.messages;
  ExpectSameCells(in_chain.cells, shaded_file.cells);
  EXPECT_THAT(in_chain.messages, Not(HasSubstr(token)));
  const Outcome refused = hillshade(hosted, "refused");
  EXPECT_TRUE(FAILED(refused.hr));
  EXPECT_THAT(refused.messages, HasSubstr("A token is required."));

  // Two fields of crops, as a GeoPackage.
  const JsonObject crs{{"type", "name"}, {"properties", JsonObject{{"name", "EPSG:32633"}}}};
  // The ring ends on the point where it began, as GeoJSON requires of a polygon.
  const auto square = [](double x0, double y0, double x1, double y1) {
    return JsonObject{{"type", "Polygon"},
                      {"coordinates", JsonArray{JsonArray{JsonArray{x0, y0}, JsonArray{x1, y0}, JsonArray{x1, y1},
                                                          JsonArray{x0, y1}, JsonArray{x0, y0}}}}};
  };
  // The fields overlap between 30 and 40 m east and 20 and 60 m north, so the file and the layer
  // also have to agree on which crop wins there.
  const JsonObject collection{{"type", "FeatureCollection"},
                              {"crs", crs},
                              {"features", JsonArray{JsonObject{{"type", "Feature"},
                                                                {"properties", JsonObject{{"crop", 3}}},
                                                                {"geometry", square(500000, 0, 500040, 60)}},
                                                     JsonObject{{"type", "Feature"},
                                                                {"properties", JsonObject{{"crop", 8}}},
                                                                {"geometry", square(500030, 20, 500100, 100)}}}}};
  const FileSystemPath geojson = WriteTestFile("fields.geojson", collection.ToString());
  const FileSystemPath database = TestFolder() / "fields.gpkg";
  ASSERT_EQ(RunProgram({"ogr2ogr", "-q", "-f", "GPKG", "-nln", "fields", database.Text(), geojson.Text()}).exit_status,
            0);
  // The GeoPackage holds one layer, published under the id 0.
  const std::string layer = server.CreateFeatureService("Fields", TestServer::Hosted(), database) + "/0";

  const auto rasterize = [&](const std::string& input, const std::string& name) {
    return RunTask("ConvertFeatureToRaster", {{"inputFeature", input},
                                              {"valueField", "crop"},
                                              {"outputCellSize", R"({"distance": 10})"},
                                              {"outputName", name}});
  };
  const Outcome features_from_file = rasterize((database / "fields").Text(), "file_crops");
  ASSERT_OK(features_from_file.hr) << features_from_file.messages;
  const Outcome features_from_layer =
      rasterize(JsonObject{{"url", layer}, {"serviceToken", token}}.ToString(), "layer_crops");
  ASSERT_OK(features_from_layer.hr) << features_from_layer.messages;
  ExpectSameCells(features_from_layer.cells, features_from_file.cells);
  // Column 1 of the last row is centred 15 m east and 5 m north of the corner, which lies in the
  // first field alone. The fixed value catches the case in which both results are wrong in the
  // same way.
  EXPECT_EQ(features_from_layer.cells.At(0, 1, 9), 3);

  // A layer that is not there fails, naming its URL but not the token that came in it.
  const Outcome missing = rasterize(server.RestUrl() + "/services/Nowhere/FeatureServer/0?token=" + token, "none");
  EXPECT_TRUE(FAILED(missing.hr));
  EXPECT_THAT(missing.messages, HasSubstr("Nowhere"));
  EXPECT_THAT(missing.messages, Not(HasSubstr(token)));
}

}  // namespace
}  // namespace zandrel
