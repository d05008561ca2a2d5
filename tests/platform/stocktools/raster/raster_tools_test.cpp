/*
 * Runs the raster tools by name on small rasters and features that the tests write themselves,
 * with values simple enough to work out by hand, and reads the outputs back as cells or table
 * rows. Larger tests compare one way of computing with another: in bands of rows against all at
 * once, grids in files against grids in memory, and the tools against GDAL. The rest deal with
 * runs that do not end well, by a cancel or an injected fault, and with the time and memory that
 * large inputs take. Inputs lie in the test's folder and outputs in its "out" folder, which the
 * shared runner sets as the workspace.
 */
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>

#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/stocktools/raster/cell_expression.h"
#include "platform/stocktools/raster/chain_writer.h"
#include "platform/stocktools/raster/function_chain.h"
#include "platform/stocktools/raster/zonal_statistics.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;

// The side of a cell in metres. Slopes, distances and densities below are worked out with it, and
// the texts that give a cell size of 10 must agree with it.
constexpr double kCell = 10;

// A reference in metres, so that heights and distances share a unit and a fall of 1 m a metre is a
// slope of 45 degrees.
SpatialReference Utm() {
  SpatialReference reference;
  EXPECT_OK(SpatialReference::FromWkid(32633, reference));
  return reference;
}

// `columns` by `rows` cells of 10 m from (500000, 0), each band's cell the value of `value(band, column, row)`.
template <class Value>
std::string WriteRaster(const std::string& name, int columns, int rows, int bands, Value value) {
  // The extent follows from the counts of cells, so the cells come out square. Row 0 is the
  // northernmost and holds the highest y.
  const CellGrid grid{{500000, 0, 500000 + columns * kCell, rows * kCell, Utm()}, columns, rows};
  Cells cells = Cells::Filled(grid, bands, 0);
  for (int band = 0; band < bands; ++band) {
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) cells.At(band, column, row) = value(band, column, row);
    }
  }
  // Stored as 32-bit floats with -9999 for no data: a function that returns -9999 for a cell makes
  // a hole there, and other values come back only as exactly as a float holds them.
  const FileSystemPath path = TestFolder() / name;
  EXPECT_OK(WriteCells(path, cells, PixelType::kF32, -9999));
  return path.Text();
}

// A plane that falls 1 m for each metre east.
std::string Plane() {
  // The height is that of the cell's centre: column 0 holds 995 and column 9 holds 905, the same
  // in every row.
  return WriteRaster("plane.tif", 10, 10, 1, [](int, int column, int) { return 1000 - (column * kCell + 5); });
}

// Points or polygons of the raster's reference, in GeoJSON, each with the properties given.
std::string WriteFeatures(const std::string& name, const std::vector<std::pair<JsonObject, JsonObject>>& features) {
  JsonArray list;
  for (const auto& [geometry, properties] : features) {
    list.Add(JsonObject{{"type", "Feature"}, {"properties", properties}, {"geometry", geometry}});
  }
  // Plain GeoJSON is read as longitude and latitude. The "crs" member names the rasters' own
  // reference, without which coordinates such as 500000 would make no sense.
  const JsonObject collection{{"type", "FeatureCollection"},
                              {"crs", JsonObject{{"type", "name"}, {"properties", JsonObject{{"name", "EPSG:32633"}}}}},
                              {"features", list}};
  return WriteTestFile(name, collection.ToString()).Text();
}

// The centre of a cell. Rows count from the north while y grows to the north, so the number of
// rows is needed: column 3 and row 2 of 10 give x = 500035 and y = 8 * 10 - 5 = 75. For a raster
// of another height `rows` must be given, or the point falls in another row.
JsonObject PointAt(int column, int row, int rows = 10) {
  return {{"type", "Point"}, {"coordinates", JsonArray{500000 + column * kCell + 5, (rows - row) * kCell - 5}}};
}

// GeoJSON wants a ring to end where it began, so the first corner is given twice.
JsonObject Square(double x0, double y0, double x1, double y1) {
  return {{"type", "Polygon"},
          {"coordinates", JsonArray{JsonArray{JsonArray{x0, y0}, JsonArray{x1, y0}, JsonArray{x1, y1},
                                              JsonArray{x0, y1}, JsonArray{x0, y0}}}}};
}

struct ToolOutcome {
  HRESULT hr;
  std::string messages;
  std::string output;  // The first output's value.
};

// Creates the tool, sets the environment and then the parameters by name, and runs it. The result
// code is handed back unchecked, because many tests expect a failure, and the messages are joined
// so that they can be searched or shown. Without `overwrite`, an output that exists from an
// earlier run is not to be replaced. `settings` are further environment values, used to force
// small blocks or grids in files.
ToolOutcome RunTool(std::string_view tool, const std::vector<std::pair<std::string, std::string>>& values,
                    bool overwrite = false, ITrackCancel* cancel = nullptr,
                    const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  ComPtr<IGPFunction> function;
  EXPECT_OK(CreateTool(tool, function));
  ToolRun run(function);
  run.Environment().Set("workspace", (TestFolder() / "out").Text());
  if (overwrite) run.Environment().Set("overwriteOutput", "true");
  for (const auto& [name, value] : settings) run.Environment().Set(name, value);
  for (const auto& [name, value] : values) EXPECT_OK(run.Set(name, value));
  ToolOutcome result{run.Execute(cancel), "", ""};
  for (const GPMessage& message : run.Messages().All()) result.messages += message.text + "\n";
  const std::vector<GPData> outputs = run.Outputs();
  if (!outputs.empty()) result.output = ToText(outputs.front());
  return result;
}

// For runs that must succeed: the tool's messages are shown if it failed. The path comes from the
// run's first output, so a tool with several outputs has the others read by their file names.
Cells ReadOutput(const ToolOutcome& run) {
  EXPECT_OK(run.hr) << run.messages;
  Cells cells;
  EXPECT_OK(ReadCells(run.output, cells)) << run.output;
  return cells;
}

// The values of the first band without the outermost ring of cells, whose neighbourhoods of 3 by 3
// reach past the raster.
std::vector<double> Interior(const Cells& cells) {
  std::vector<double> values;
  for (int row = 1; row + 1 < cells.grid.height; ++row) {
    for (int column = 1; column + 1 < cells.grid.width; ++column) values.push_back(cells.At(0, column, row));
  }
  return values;
}

// Doubled braces are literal ones in the format. The variables go in as they are and must already
// be JSON objects parted by commas.
std::string Chain(std::string_view function, const std::string& variables) {
  return fmt::format(R"({{"name": "{}", "variables": [{}]}})", function, variables);
}

// The plane's slope is 45 degrees inside its edge, where GDAL leaves no data; hillshade and aspect come from GDAL too.
TEST(RasterTools, GenerateRasterComputesSurfaceFunctionsOfAChain) {
  const std::string plane = Plane();
  // The chain names the variable DEM without a value, and the arguments supply it by that name.
  // The same pairing carries the input in most chains below.
  const ToolOutcome slope = RunTool("GenerateRaster", {{"outputName", "slope"},
                                                       {"rasterFunction", Chain("Slope", R"({"name": "DEM"})")},
                                                       {"functionArguments", JsonObject{{"DEM", plane}}.ToString()}});
  const Cells cells = ReadOutput(slope);
  ASSERT_EQ(cells.grid.width, 10);
  // The height falls as far as the distance goes, and the arctangent of 1 is 45 degrees.
  for (const double value : Interior(cells)) EXPECT_NEAR(value, 45, 1e-4);
  EXPECT_TRUE(IsNoData(cells.At(0, 0, 4)));
  EXPECT_EQ(slope.output, (TestFolder() / "out/slope.tif").Text());

  // Facing east, the plane's aspect is 90 degrees.
  const ToolOutcome aspect =
      RunTool("GenerateRaster", {{"outputName", "aspect"},
                                 {"rasterFunction", Chain("Aspect", R"({"name": "Raster"})")},
                                 {"functionArguments", JsonObject{{"Raster", plane}}.ToString()}});
  for (const double value : Interior(ReadOutput(aspect))) EXPECT_NEAR(value, 90, 1e-4);
}

TEST(RasterTools, GenerateRasterComputesCellFunctionsOfNestedChains) {
  // Three bands: 10, 30 and the column number.
  const std::string image = WriteRaster(
      "image.tif", 4, 3, 3, [](int band, int column, int) { return band == 2 ? column : 10.0 + 20 * band; });
  const std::string arguments = JsonObject{{"Raster", image}}.ToString();
  // A nested chain reads its own raster: the head's arguments are not its.
  const struct {
    std::string function;
    int bands;
    double first_cell;
    double last_cell;
  } cases[] = {
      {Chain("NDVI",
             R"({"name": "Raster"}, {"name": "VisibleBandID", "value": 1}, {"name": "InfraredBandID", "value": 2})"),
       1, 0.5, 0.5},
      {Chain("ExtractBand", R"({"name": "Raster"}, {"name": "BandIDs", "value": [3, 1]})"), 2, 0, 10},
      // The third band's columns 0 and 1 fall in [0, 2) and become 5; 2 and 3 in [2, 3] and become 7.
      {Chain("Remap",
             R"({"name": "Raster", "value": {"function": )" +
                 Chain("ExtractBand", R"({"name": "Raster", "isDataset": true, "value": ")" + image +
                                          R"("}, {"name": "BandIDs", "value": [3]})") +
                 R"(}}, {"name": "InputRanges", "value": [0, 2, 2, 3]}, {"name": "OutputValues", "value": [5, 7]})"),
       1, 5, 7},
      {Chain("Arithmetic", R"({"name": "Raster"}, {"name": "Raster2", "value": 4}, {"name": "Operation", "value": 3})"),
       3, 40, 12},
      {Chain("RasterCalculatorFunction", R"({"name": "InputNames", "value": ["a", "b"]},
                {"name": "Rasters", "value": [{"dataset": ")" +
                                             image + R"x("}, 2]},
                {"name": "Expression", "value": "(a + b) * 2 ^ 2 - (a > 5)"})x"),
       1, 47, 47},
  };
  // The arithmetic case multiplies every band by 4: 10 gives 40 in the first, and column 3 gives
  // 12 in the third. In the expression a is 10 and b is 2; the power is taken before the product
  // and a true comparison counts as 1, so (10 + 2) * 4 - 1 = 47.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // A nested chain carries the path of its raster inside, so it is run with empty arguments to
    // show that it needs none.
    const bool nested = Contains(c.function, "\"function\"");
    const Cells cells = ReadOutput(RunTool("GenerateRaster", {{"outputName", "f" + std::to_string(n++)},
                                                              {"rasterFunction", c.function},
                                                              {"functionArguments", nested ? "{}" : arguments}}));
    ASSERT_EQ(cells.BandCount(), c.bands);
    EXPECT_NEAR(cells.At(0, 0, 0), c.first_cell, 1e-6);
    // The last cell is that of the last band in the south-east corner, column 3 and row 2, so the
    // band order is checked along with the values.
    EXPECT_NEAR(cells.At(c.bands - 1, 3, 2), c.last_cell, 1e-6);
  }

  // A clip keeps the cells whose centres lie inside its polygon: the western two columns.
  const JsonObject polygon{
      {"rings", JsonArray{JsonArray{JsonArray{500000, 0}, JsonArray{500020, 0}, JsonArray{500020, 30},
                                    JsonArray{500000, 30}, JsonArray{500000, 0}}}}};
  const JsonObject clip{
      {"name", "Clip"},
      {"variables", JsonArray{JsonObject{{"name", "Raster"}},
                              JsonObject{{"name", "ClippingGeometry"}, {"value", polygon.ToString()}}}}};
  const Cells clipped = ReadOutput(
      RunTool("GenerateRaster",
              {{"outputName", "clipped"}, {"rasterFunction", clip.ToString()}, {"functionArguments", arguments}}));
  EXPECT_EQ(clipped.At(0, 1, 2), 10);
  EXPECT_TRUE(IsNoData(clipped.At(0, 2, 0)));
}

TEST(RasterTools, GenerateRasterRefusesFunctionsItDoesNotComputeAndNamesThem) {
  const std::string plane = Plane();
  const std::string arguments = JsonObject{{"Raster", plane}}.ToString();
  // An unknown function, a tool wrapped as a function, a variable that nothing gives a value, and
  // text that is no JSON. For the wrapped tool the message must name the tool within.
  const struct {
    std::string function;
    const char* message;
  } cases[] = {
      {Chain("Pansharpen", R"({"name": "Raster", "value": {"dataset": ")" + plane + R"("}})"),
       "The raster function 'Pansharpen' is not computed here."},
      {R"({"name": "GPTool", "tool": {"name": "Viewshed2_sa", "primaryInput": "Raster"}, "variables": [{"name": "Raster", "value": {"dataset": ")" +
           plane + R"("}}]})",
       "Viewshed2_sa"},
      {Chain("Slope", R"({"name": "Elevation"})"), "reads no raster"},
      {"not a chain", "The raster function is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    const ToolOutcome run = RunTool("GenerateRaster", {{"outputName", "bad"}, {"rasterFunction", c.function}});
    EXPECT_TRUE(FAILED(run.hr));
    EXPECT_THAT(run.messages, HasSubstr(c.message));
  }
  // A refused chain must not leave a file, not even an empty one.
  EXPECT_FALSE((TestFolder() / "out/bad.tif").Exists());
  // An output name is a plain name within the workspace. "../escape" would land one folder above
  // "out", which is where the check after the loop looks.
  for (const char* name : {"../escape", "a/b", ""}) {
    const ToolOutcome run = RunTool("GenerateRaster", {{"outputName", name},
                                                       {"rasterFunction", Chain("Slope", R"({"name": "Raster"})")},
                                                       {"functionArguments", arguments}});
    EXPECT_TRUE(FAILED(run.hr)) << name;
  }
  EXPECT_FALSE((TestFolder() / "escape.tif").Exists());
}

// The parts of a chain's output, each computed with the rows around it that its neighbourhoods need, hold the same
// cells as the output computed whole.
TEST(RasterTools, ARasterPartHoldsTheRowsOfTheWholeOutput) {
  const std::string plane = WriteRaster("bumps.tif", 7, 11, 1, [](int, int c, int r) { return (c * c + 3 * r) % 17; });
  // Two functions on top of each other, each reading the cells next to its own: a hillshade row
  // needs the slope rows beside it, and those need one height row more. A part must therefore take
  // in two extra rows on each side that has them.
  FunctionChain chain;
  ASSERT_OK(ReadTaskChain(
      Chain("Hillshade", R"({"name": "Raster", "value": {"function": )" +
                             Chain("Slope", R"({"name": "DEM", "isDataset": true, "value": ")" + plane + "\"}") + "}}"),
      "", chain));
  Cells whole;
  // Read for its grid; ComputeChain then puts the chain's result in place of these cells.
  ASSERT_OK(ReadCells(plane, whole));
  ASSERT_OK(ComputeChain(chain, whole.grid, whole));
  std::vector<double> joined;
  // The bands of the 11 rows, from the north.
  const std::vector<std::pair<int, int>> bands = {{0, 3}, {3, 1}, {4, 7}};
  for (const auto& [first, count] : bands) {
    const FileSystemPath path = TestFolder() / fmt::format("part{}.tif", first);
    ASSERT_OK(ComputeRasterPart(chain, whole.grid, first, count, path));
    Cells cells;
    ASSERT_OK(ReadCells(path, cells));
    // Cells are stored row after row from the north, so parts appended in order line up with the
    // whole.
    joined.insert(joined.end(), cells.bands[0].begin(), cells.bands[0].end());
  }
  ASSERT_EQ(joined.size(), whole.bands[0].size());
  for (size_t i = 0; i < joined.size(); ++i) {
    // Equality without a tolerance: a part does the same arithmetic on the same neighbours. No
    // data is asked for apart, since it does not compare as a number.
    EXPECT_TRUE(joined[i] == whole.bands[0][i] || (IsNoData(joined[i]) && IsNoData(whole.bands[0][i]))) << i;
  }
  // Rows 10 and 11 are asked for, but the last of 11 rows is 10. A part of no rows is refused as
  // well.
  EXPECT_EQ(ComputeRasterPart(chain, whole.grid, 10, 2, TestFolder() / "x.tif"), E_INVALIDARG);
  EXPECT_EQ(ComputeRasterPart(chain, whole.grid, 4, 0, TestFolder() / "x.tif"), E_INVALIDARG);

  // Between two heights, the whole rows: a raster of 11 rows of 1 from 0 to 11 holds rows 2 to 5 between 9 and 5.
  int first = 0, count = 0;
  CellGrid grid{.extent = {0, 0, 7, 11}, .width = 7, .height = 11};
  RowsBetween(grid, 9, 5, first, count);
  EXPECT_EQ(std::make_pair(first, count), std::make_pair(2, 4));
  // Two equal heights have nothing between them, so the count is 0 and not one row.
  RowsBetween(grid, 11, 11, first, count);
  EXPECT_EQ(count, 0);
}

// A raster of 2,457,600 cells is computed in two bands of rows, on threads of their own: the cells where they meet
// are those of the whole grid computed at once. Its output, overwritten by a run that fails, stays as it was.
TEST(RasterTools, GenerateRasterComputesALargeRasterInBandsThatMeetWithoutASeam) {
  const std::string bumps =
      WriteRaster("large.tif", 4096, 600, 1, [](int, int c, int r) { return (c * c + 7 * r * r) % 101; });
  const std::string slope = Chain("Slope", R"({"name": "DEM"})");
  const std::string arguments = JsonObject{{"DEM", bumps}}.ToString();
  const Cells banded = ReadOutput(RunTool(
      "GenerateRaster", {{"outputName", "slope"}, {"rasterFunction", slope}, {"functionArguments", arguments}}));
  FunctionChain chain;
  ASSERT_OK(ReadTaskChain(slope, arguments, chain));
  // The reference is computed here in one piece and straight from the library, not by a second run
  // of the tool, which would split the rows again.
  Cells whole;
  ASSERT_OK(ReadCells(bumps, whole));
  ASSERT_OK(ComputeChain(chain, whole.grid, whole));
  ASSERT_EQ(banded.bands[0].size(), whole.bands[0].size());
  int differing = 0;
  for (size_t i = 0; i < whole.bands[0].size(); ++i) {
    const double a = banded.bands[0][i];
    const double b = whole.bands[0][i];
    // The tool's cells have been through a file and these have not, so a difference of up to 1e-4
    // is let pass. A cell with data on one side only counts as differing, because the comparison
    // is skipped only where both lack it.
    if (!(IsNoData(a) && IsNoData(b)) && std::abs(a - b) > 1e-4) ++differing;
  }
  EXPECT_EQ(differing, 0);

  // Overwriting is allowed, so nothing but the unknown function stops the run, and the earlier
  // slope must still be readable afterwards.
  const ToolOutcome failed = RunTool("GenerateRaster",
                                     {{"outputName", "slope"},
                                      {"rasterFunction", Chain("Pansharpen", R"({"name": "Raster"})")},
                                      {"functionArguments", JsonObject{{"Raster", bumps}}.ToString()}},
                                     /*overwrite=*/true);
  EXPECT_TRUE(FAILED(failed.hr));
  Cells kept;
  ASSERT_OK(ReadCells((TestFolder() / "out/slope.tif").Text(), kept));
  EXPECT_EQ(kept.grid.width, 4096);
}

TEST(RasterTools, FlowsEastDownAPlaneAndGathersAValleyIntoItsOutlet) {
  const ToolOutcome flow =
      RunTool("FlowDirection",
              {{"inputSurfaceRaster", Plane()}, {"outputFlowDirectionName", "flow"}, {"outputDropName", "drop"}});
  const Cells direction = ReadOutput(flow);
  // Directions are coded as powers of two clockwise from east: 1 is east, 4 south and 16 west.
  // Cells at the edge flow east as well, off the raster in the last column.
  EXPECT_THAT(direction.bands[0], Each(1.0));
  Cells drop;
  ASSERT_OK(ReadCells(TestFolder() / "out/drop.tif", drop));
  EXPECT_NEAR(drop.At(0, 3, 3), 100, 1e-4);  // 1 m in 1 m.

  // A V that falls 10 m a cell towards its middle column, which falls 1 m a cell to the south.
  const std::string valley =
      WriteRaster("valley.tif", 9, 10, 1, [](int, int c, int r) { return std::abs(c - 4) * 10.0 + (9 - r); });
  // In the flanks a step towards the middle falls 10 m over 10 m, while the diagonal one falls 11
  // m over about 14 m. The straight step is the steeper, so the flanks flow due east and west. In
  // the middle column only the step south goes down.
  const Cells valley_flow = ReadOutput(
      RunTool("FlowDirection", {{"inputSurfaceRaster", valley}, {"outputFlowDirectionName", "valley_flow"}}));
  EXPECT_EQ(valley_flow.At(0, 4, 3), 4);   // South along the middle.
  EXPECT_EQ(valley_flow.At(0, 1, 3), 1);   // East towards it.
  EXPECT_EQ(valley_flow.At(0, 7, 3), 16);  // West towards it.

  // The outlet is the lowest cell of the middle column. All cells drain through it, so the whole
  // raster takes its id, 7.
  const std::string outlet = WriteFeatures("outlet.geojson", {{PointAt(4, 9), JsonObject{{"id", 7}}}});
  const Cells basin =
      ReadOutput(RunTool("Watershed", {{"inputFlowDirectionRaster", (TestFolder() / "out/valley_flow.tif").Text()},
                                       {"inPourPointRasterOrFeatures", outlet},
                                       {"pourPointField", "id"},
                                       {"outputName", "basin"}}));
  EXPECT_THAT(basin.bands[0], Each(7.0));

  // Two streams that join: each runs as a link of its own down to the junction, and the rest as a third.
  const std::string streams =
      WriteRaster("streams.tif", 9, 10, 1, [](int, int c, int r) { return c == 4 || (r == 5 && c < 4) ? 1 : -9999; });
  const Cells links =
      ReadOutput(RunTool("StreamLink", {{"inputStreamRaster", streams},
                                        {"inputFlowDirectionRaster", (TestFolder() / "out/valley_flow.tif").Text()},
                                        {"outputName", "links"}}));
  // Link 1 is the middle column down to row 4, link 2 the branch in row 5 from the west. The
  // junction cell at column 4, row 5 belongs to neither and begins link 3, which runs to the last
  // row. Cells off the streams have no data.
  EXPECT_EQ(links.At(0, 4, 0), 1);
  EXPECT_EQ(links.At(0, 4, 4), 1);
  EXPECT_EQ(links.At(0, 0, 5), 2);
  EXPECT_EQ(links.At(0, 4, 5), 3);
  EXPECT_EQ(links.At(0, 4, 9), 3);
  EXPECT_TRUE(IsNoData(links.At(0, 0, 0)));
}

TEST(RasterTools, RefusesAFlowDirectionTypeOtherThanD8) {
  const ToolOutcome run =
      RunTool("FlowDirection",
              {{"inputSurfaceRaster", Plane()}, {"flowDirectionType", "MFD"}, {"outputFlowDirectionName", "x"}});
  EXPECT_EQ(run.hr, E_INVALIDARG);
  // The message must quote the refused value, so that the user sees which parameter to change.
  EXPECT_THAT(run.messages, HasSubstr("'MFD'"));
}

// The polygons are burnt as gdal_rasterize burns them over the same grid.
TEST(RasterTools, ConvertFeatureToRasterEqualsGdalRasterize) {
  // The squares overlap between 30 m and 40 m east, so the comparison also covers which feature
  // wins in a shared cell. Together they span 100 m by 100 m, which gives both programs the same
  // grid of 10 by 10.
  const std::string polygons =
      WriteFeatures("fields.geojson", {{Square(500000, 0, 500040, 60), JsonObject{{"crop", 3}}},
                                       {Square(500030, 20, 500100, 100), JsonObject{{"crop", 8}}}});
  const Cells ours = ReadOutput(RunTool("ConvertFeatureToRaster", {{"inputFeature", polygons},
                                                                   {"valueField", "crop"},
                                                                   {"outputCellSize", R"({"distance": 10})"},
                                                                   {"outputName", "crops"}}));
  // Cells without a polygon are filled with -9999 and marked as no data, to agree with the tool's
  // output.
  ASSERT_EQ(RunProgram({"gdal_rasterize", "-q", "-a", "crop", "-tr", "10", "10", "-ot", "Float32", "-a_nodata", "-9999",
                        "-init", "-9999", polygons, (TestFolder() / "theirs.tif").Text()})
                .exit_status,
            0);
  Cells theirs;
  ASSERT_OK(ReadCells(TestFolder() / "theirs.tif", theirs));
  ASSERT_EQ(ours.grid, theirs.grid);
  for (size_t i = 0; i < ours.bands[0].size(); ++i) {
    EXPECT_TRUE(ours.bands[0][i] == theirs.bands[0][i] || (IsNoData(ours.bands[0][i]) && IsNoData(theirs.bands[0][i])))
        << i;
  }
  // Two cells under one polygon each, so that the agreement is not between two empty rasters.
  EXPECT_EQ(ours.At(0, 1, 9), 3);
  EXPECT_EQ(ours.At(0, 9, 1), 8);
}

TEST(RasterTools, InterpolatesBetweenPointsAndSpreadsTheirDensity) {
  const std::string points = WriteFeatures(
      "wells.geojson", {{PointAt(1, 1), JsonObject{{"depth", 10}}}, {PointAt(8, 8), JsonObject{{"depth", 30}}}});
  // The wells span only part of the area; the context's extent fixes the grid at 10 by 10 cells,
  // to which the cell numbers below refer.
  const std::string context = R"({"extent": {"xmin": 500000, "ymin": 0, "xmax": 500100, "ymax": 100}})";
  const Cells surface = ReadOutput(RunTool("InterpolatePoints", {{"inputPointFeatures", points},
                                                                 {"interpolateField", "depth"},
                                                                 {"outputCellSize", "10"},
                                                                 {"context", context},
                                                                 {"outputName", "depth"}}));
  EXPECT_NEAR(surface.At(0, 1, 1), 10, 1e-6);
  EXPECT_NEAR(surface.At(0, 8, 8), 30, 1e-6);
  // The cell's centre is 30 m and 40 m from one well and 40 m and 30 m from the other, so 50 m
  // from each, and the value is the mean of 10 and 30.
  EXPECT_NEAR(surface.At(0, 4, 5), 20, 1e-6);  // As far from one as from the other.
  // An output that is not computed is refused outright instead of being left out of a run that
  // succeeds.
  EXPECT_EQ(RunTool("InterpolatePoints", {{"inputPointFeatures", points},
                                          {"interpolateField", "depth"},
                                          {"outputPredictionError", "true"},
                                          {"outputName", "error"}})
                .hr,
            E_NOTIMPL);

  // Two points over a radius of 30 m, with room around them: the kernel's cells, each times its area, add up to 2.
  const Cells density = ReadOutput(RunTool(
      "CalculateDensity", {{"inputPointOrLineFeatures", points},
                           {"searchDistance", "30"},
                           {"outputAreaUnits", "SquareMeters"},
                           {"outputCellSize", "10"},
                           {"context", R"({"extent": {"xmin": 499950, "ymin": -50, "xmax": 500150, "ymax": 150}})"},
                           {"outputName", "density"}}));
  // Density is per square metre, so each cell counts for its value times 100. The extent leaves at
  // least 30 m around each point, so no part of a kernel is cut off. The sum falls a little beside
  // 2 because the kernel is sampled at cell centres.
  double total = 0;
  for (const double value : density.bands[0]) total += value * kCell * kCell;
  EXPECT_NEAR(total, 2, 0.15);
  // The north-east corner is farther than 30 m from both points.
  EXPECT_EQ(density.At(0, 19, 0), 0);
}

TEST(RasterTools, AViewshedHidesTheCellsBehindAWall) {
  const std::string wall =
      WriteRaster("wall.tif", 12, 5, 1, [](int, int column, int) { return column == 5 ? 100.0 : 0.0; });
  // The raster has 5 rows, not the usual 10, so the point is told so and falls in its middle row.
  const std::string observer = WriteFeatures("eye.geojson", {{PointAt(2, 2, 5), JsonObject{}}});
  const Cells seen = ReadOutput(RunTool("CreateViewshed", {{"inputElevationSurface", wall},
                                                           {"inputObserverFeatures", observer},
                                                           {"observerHeight", "2"},
                                                           {"outputName", "seen"}}));
  // The wall itself is seen, since nothing stands before it. From eyes at 2 m, the line over its
  // top of 100 m climbs, so the flat ground from column 7 on stays hidden.
  for (int column = 0; column <= 5; ++column) EXPECT_EQ(seen.At(0, column, 2), 1) << column;
  for (int column = 7; column < 12; ++column) EXPECT_EQ(seen.At(0, column, 2), 0) << column;
}

// Over a cost of 2 everywhere, the accumulated cost is twice the distance; a barrier is gone round.
TEST(RasterTools, AccumulatesDistanceTimesCostAndGoesRoundBarriers) {
  const std::string cost = WriteRaster("cost.tif", 10, 10, 1, [](int, int, int) { return 2.0; });
  const std::string source = WriteFeatures("source.geojson", {{PointAt(0, 0), JsonObject{}}});
  const Cells accumulated =
      ReadOutput(RunTool("DistanceAccumulation", {{"inputSourceRasterOrFeatures", source},
                                                  {"inputCostRaster", cost},
                                                  {"outputDistanceAccumulationRasterName", "cost"},
                                                  {"outputBackDirectionRasterName", "back"}}));
  // Five cells east are 50 m, which cost 100. Three cells diagonally are 3 * 10 * 1.414 m, which
  // cost about 85: a diagonal step counts its true length, not that of two straight ones.
  EXPECT_NEAR(accumulated.At(0, 0, 0), 0, 1e-9);
  EXPECT_NEAR(accumulated.At(0, 5, 0), 2 * 50, 1e-3);
  EXPECT_NEAR(accumulated.At(0, 3, 3), 2 * 3 * std::sqrt(2.0) * kCell, 1e-3);
  Cells back;
  ASSERT_OK(ReadCells(TestFolder() / "out/back.tif", back));
  EXPECT_EQ(back.At(0, 5, 0), 16);  // West, towards the source.

  // A wall across column 3 but for its last row: the way round it is longer than the straight one.
  const std::string barrier = WriteFeatures("wall.geojson", {{Square(500030, 11, 500040, 100), JsonObject{}}});
  const Cells around =
      ReadOutput(RunTool("DistanceAccumulation", {{"inputSourceRasterOrFeatures", source},
                                                  {"inputBarrierRasterOrFeatures", barrier},
                                                  {"inputCostRaster", cost},
                                                  {"outputDistanceAccumulationRasterName", "around"}}));
  EXPECT_TRUE(IsNoData(around.At(0, 3, 0)));
  EXPECT_GT(around.At(0, 5, 0), 2 * 50 + 1);
}

TEST(RasterTools, GivesZonalStatisticsAndSamplesAsTables) {
  const std::string plane = Plane();
  const std::string zones =
      WriteRaster("zones.tif", 10, 10, 1, [](int, int column, int) { return column < 5 ? 1 : 2; });
  const ToolOutcome zonal =
      RunTool("ZonalStatisticsAsTable",
              {{"inputZoneRasterOrFeatures", zones}, {"inputValueRaster", plane}, {"outputName", "zonal"}});
  ASSERT_OK(zonal.hr) << zonal.messages;
  TablePtr table;
  ASSERT_OK(Table::Open(zonal.output, table));
  // Rows are compared in the order in which the cursor gives them, by rising zone.
  std::vector<std::pair<double, double>> means;  // Zone, mean.
  Cursor cursor;
  ASSERT_OK(table->Search({}, cursor));
  ASSERT_OK(cursor.ForEach([&](const Row& row) {
    means.emplace_back(static_cast<double>(std::get<int64_t>(row[table->FindField("Value")])),
                       std::get<double>(row[table->FindField("MEAN")]));
    // Five columns of ten rows for each zone.
    EXPECT_EQ(std::get<int64_t>(row[table->FindField("COUNT")]), 50);
    return S_OK;
  }));
  // Columns 0 to 4 hold 995 to 955, and 5 to 9 hold 945 to 905.
  EXPECT_EQ(means, (std::vector<std::pair<double, double>>{{1, 975}, {2, 925}}));

  const std::string points =
      WriteFeatures("at.geojson", {{PointAt(3, 2), JsonObject{{"n", 1}}}, {PointAt(9, 9), JsonObject{{"n", 2}}}});
  const ToolOutcome sample = RunTool("Sample", {{"inRasters", JsonArray{plane, zones}.ToString()},
                                                {"inLocationData", points},
                                                {"uniqueIdField", "n"},
                                                {"outputName", "samples"}});
  ASSERT_OK(sample.hr) << sample.messages;
  ASSERT_OK(Table::Open(sample.output, table));
  std::vector<std::vector<double>> rows;
  ASSERT_OK(table->Search({}, cursor));
  ASSERT_OK(cursor.ForEach([&](const Row& row) {
    // The value columns are named after the raster files, "plane" and "zones". The point at column
    // 3 reads 1000 - 35 = 965 in zone 1, and the one at column 9 reads 905 in zone 2. LocationID
    // carries the field given as the unique ID.
    rows.push_back({static_cast<double>(std::get<int64_t>(row[table->FindField("LocationID")])),
                    std::get<double>(row[table->FindField("plane")]),
                    std::get<double>(row[table->FindField("zones")])});
    return S_OK;
  }));
  EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1, 965, 1}, {2, 905, 2}}));
}

// Statistics gathered in bands of two rows are those of the whole raster at once, cells without data included; a
// failure before a band ends the gathering with it.
TEST(ZonalStatistics, GatheredInBandsOfRowsEqualThoseOfTheWholeRaster) {
  // Both rasters have holes, the values along diagonals and the zones in their last column, so
  // cells are left out for either reason. The zones run over the borders of the bands, so their
  // totals must be joined from several.
  const std::string values = WriteRaster("values.tif", 9, 7, 1, [](int, int c, int r) {
    return (c + r) % 5 == 0 ? std::nan("") : (c * 13 + r * 7) % 17 - 4.5;
  });
  const std::string zones = WriteRaster(
      "zones.tif", 9, 7, 1, [](int, int c, int r) { return c == 8 ? std::nan("") : 1 + (c / 3 + r / 2) % 4; });
  Cells whole;
  ASSERT_OK(ReadCells(values, whole));
  // The gathering asks for zones band by band through this function, with the grid of the rows
  // that it is at, and so does not hold the whole zone raster.
  const ZoneCells zone_cells = [&](const CellGrid& rows, Cells& cells) { return ReadCells(zones, rows, cells); };
  int bands = 0;
  const auto count_bands = [&] {
    ++bands;
    return S_OK;
  };
  ZoneTotals at_once;
  ASSERT_OK(GatherZoneStatistics(values, whole.grid, zone_cells, 1000, kMaxZones, count_bands, at_once));
  EXPECT_EQ(bands, 1);
  bands = 0;
  ZoneTotals banded;
  // Blocks of 18 cells are two rows of 9, so 7 rows make bands of 2, 2, 2 and 1. With blocks of
  // 1000 the 63 cells fit in one.
  ASSERT_OK(GatherZoneStatistics(values, whole.grid, zone_cells, 18, kMaxZones, count_bands, banded));
  EXPECT_EQ(bands, 4);
  ASSERT_EQ(banded.statistics.size(), 4u);
  EXPECT_EQ(banded.touching_no_data, at_once.touching_no_data);
  EXPECT_FALSE(banded.touching_no_data.empty());
  for (const auto& [zone, statistics] : at_once.statistics) {
    SCOPED_TRACE(zone);
    const ZoneStatistics& other = banded.statistics.at(zone);
    EXPECT_EQ(other.count, statistics.count);
    EXPECT_EQ(other.minimum, statistics.minimum);
    EXPECT_EQ(other.maximum, statistics.maximum);
    // Sums of doubles depend a little on the order of adding, so they may differ in the last
    // places. Counts and extremes do not, and are compared exactly.
    EXPECT_DOUBLE_EQ(other.sum, statistics.sum);
    EXPECT_DOUBLE_EQ(other.sum_of_squares, statistics.sum_of_squares);
  }

  bands = 0;
  // The function is called before each band. Its failure at the third is the result of the
  // gathering, and the count staying at 3 shows that the fourth band is not begun.
  const auto cancel_third = [&] { return ++bands == 3 ? E_ABORT : S_OK; };
  EXPECT_EQ(GatherZoneStatistics(values, whole.grid, zone_cells, 18, kMaxZones, cancel_third, banded), E_ABORT);
  EXPECT_EQ(bands, 3);

  // The statistics are held for each zone: zones that are measurements, of a value for nearly each cell, would take
  // memory that grows with the raster.
  EXPECT_EQ(GatherZoneStatistics(values, whole.grid, zone_cells, 18, 3, count_bands, banded), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("The zones number more than 3"));
  const ZoneCells cell_by_cell = [&](const CellGrid& rows, Cells& cells) { return ReadCells(values, rows, cells); };
  EXPECT_EQ(GatherZoneStatistics(values, whole.grid, cell_by_cell, 1000, 10, count_bands, banded), E_INVALIDARG);
  // Zones of 1.2 and 1.7 were two rows both of zone 1.
  const std::string halves = WriteRaster("halves.tif", 9, 7, 1, [](int, int c, int) { return c < 4 ? 1.2 : 1.7; });
  const ZoneCells halved = [&](const CellGrid& rows, Cells& cells) { return ReadCells(halves, rows, cells); };
  EXPECT_EQ(GatherZoneStatistics(values, whole.grid, halved, 1000, kMaxZones, count_bands, banded), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("A zone is numbered 1.2"));
}

// The rows of a table, each as the text of its values.
std::vector<std::string> TableRows(const std::string& path) {
  TablePtr table;
  EXPECT_OK(Table::Open(path, table)) << path;
  std::vector<std::string> rows;
  Cursor cursor;
  if (!table || FAILED(table->Search({}, cursor))) return rows;
  EXPECT_OK(cursor.ForEach([&](const Row& row) {
    std::string text;
    // Doubles are written to 12 digits, so that differences in the last places do not count. A
    // value of another kind, null among them, leaves nothing before its semicolon and still keeps
    // its place.
    for (const FieldValue& value : row) {
      if (const auto* integer = std::get_if<int64_t>(&value)) text += std::to_string(*integer);
      if (const auto* number = std::get_if<double>(&value)) text += fmt::format("{:.12g}", *number);
      if (const auto* string = std::get_if<std::string>(&value)) text += *string;
      text += ";";
    }
    rows.push_back(text);
    return S_OK;
  }));
  return rows;
}

// Tasks computed in bands of two rows, or of one cell, by the setting, give what they give in one band.
TEST(RasterTools, TasksInBandsOfRowsGiveWhatTheyGiveInOne) {
  const std::string plane = Plane();
  const std::string zones =
      WriteRaster("zones.tif", 10, 10, 1, [](int, int c, int r) { return 1 + (c / 4 + r / 3) % 3; });
  const std::string points = WriteFeatures("points.geojson", {{PointAt(1, 1), JsonObject{{"n", 10}}},
                                                              {PointAt(8, 6), JsonObject{{"n", 30}}},
                                                              {PointAt(4, 9), JsonObject{{"n", 20}}}});
  const JsonObject line{{"type", "LineString"},
                        {"coordinates", JsonArray{JsonArray{500002, 3}, JsonArray{500097, 88}}}};
  const std::string lines = WriteFeatures("lines.geojson", {{line, JsonObject{{"n", 2}}}});
  const std::string polygons = WriteFeatures(
      "polygons.geojson",
      {{Square(500000, 0, 500050, 100), JsonObject{{"n", 1}}}, {Square(500050, 30, 500100, 70), JsonObject{{"n", 2}}}});
  const std::string extent = R"({"extent": {"xmin": 500000, "ymin": 0, "xmax": 500100, "ymax": 100}})";
  const std::string bumps =
      WriteRaster("bumps.tif", 10, 10, 1, [](int, int c, int r) { return (c * c + 7 * r * r) % 11; });
  // A task states the name of its output parameter where it is not "outputName". `table` tells
  // whether its output is compared as rows or as cells.
  const struct {
    const char* tool;
    std::vector<std::pair<std::string, std::string>> values;
    bool table;
    const char* name = "outputName";
  } tasks[] = {
      {"FlowDirection", {{"inputSurfaceRaster", bumps}}, false, "outputFlowDirectionName"},
      {"FlowDirection", {{"inputSurfaceRaster", bumps}, {"forceFlow", "true"}}, false, "outputFlowDirectionName"},
      {"ConvertFeatureToRaster", {{"inputFeature", polygons}, {"valueField", "n"}, {"outputCellSize", "10"}}, false},
      {"CalculateDensity",
       {{"inputPointOrLineFeatures", points}, {"searchDistance", "40"}, {"outputCellSize", "10"}, {"context", extent}},
       false},
      {"CalculateDensity",
       {{"inputPointOrLineFeatures", lines}, {"searchDistance", "25"}, {"outputCellSize", "10"}, {"context", extent}},
       false},
      {"InterpolatePoints",
       {{"inputPointFeatures", points}, {"interpolateField", "n"}, {"outputCellSize", "10"}, {"context", extent}},
       false},
      {"ZonalStatisticsAsTable", {{"inputZoneRasterOrFeatures", zones}, {"inputValueRaster", plane}}, true},
      {"ZonalStatisticsAsTable",
       {{"inputZoneRasterOrFeatures", polygons}, {"zoneField", "n"}, {"inputValueRaster", plane}},
       true},
      {"Sample", {{"inRasters", JsonArray{plane, zones}.ToString()}, {"inLocationData", points}}, true},
  };
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.tool);
    std::vector<std::pair<std::string, std::string>> values = task.values;
    // The output name is added last, so that the banded runs can replace it through back(). The
    // two outputs need different names, since both are read after the runs.
    values.push_back({task.name, "whole"});
    const ToolOutcome whole = RunTool(task.tool, values, true);
    ASSERT_OK(whole.hr) << whole.messages;
    // A row has 10 cells, so a block of 20 is two rows, and a block of 1 is less than a row, the
    // smallest that the setting takes.
    for (const char* block : {"20", "1"}) {
      SCOPED_TRACE(block);
      values.back().second = "banded";
      const ToolOutcome banded = RunTool(task.tool, values, true, nullptr, {{"rasterBlockCells", block}});
      ASSERT_OK(banded.hr) << banded.messages;
      if (task.table) {
        EXPECT_EQ(TableRows(banded.output), TableRows(whole.output));
        continue;
      }
      const Cells a = ReadOutput(whole);
      const Cells b = ReadOutput(banded);
      ASSERT_EQ(a.grid, b.grid);
      int differing = 0;
      for (size_t i = 0; i < a.bands[0].size(); ++i) {
        const double x = a.bands[0][i];
        const double y = b.bands[0][i];
        // The tolerance is relative for values above 1 and 1e-9 below, and a cell with data in one
        // output only differs whatever its value.
        if (IsNoData(x) != IsNoData(y) || (!IsNoData(x) && std::abs(x - y) > 1e-9 * std::max(1.0, std::abs(x)))) {
          ++differing;
        }
      }
      EXPECT_EQ(differing, 0);
      // Two outputs without data would agree as well; more than five cells must hold something for
      // the comparison to mean anything.
      EXPECT_GT(std::ranges::count_if(a.bands[0], [](double v) { return !IsNoData(v) && v != 0; }), 5);
    }
  }
  // A block of no cells could never get through a raster, so the setting is refused.
  EXPECT_EQ(RunTool("Sample", {{"inRasters", plane}, {"inLocationData", points}, {"outputName", "x"}}, true, nullptr,
                    {{"rasterBlockCells", "0"}})
                .hr,
            E_INVALIDARG);
}

// Cells equal to the last bit, no data matching no data.
int DifferingCells(const Cells& a, const Cells& b) {
  // Grids that differ give -1, which is not the 0 that callers expect, and keep the loop from
  // comparing cells of different places.
  if (!(a.grid == b.grid)) return -1;
  int differing = 0;
  for (size_t i = 0; i < a.bands[0].size(); ++i) {
    const double x = a.bands[0][i];
    const double y = b.bands[0][i];
    if (IsNoData(x) != IsNoData(y) || (!IsNoData(x) && x != y)) ++differing;
  }
  return differing;
}

// Bumps with a hole of no data, their flows, streams down the middle, sources, a wall and observers: the tasks that
// hold whole grids give the same cells with their grids in files as in memory.
TEST(RasterTools, WholeGridTasksGiveInFilesWhatTheyGiveInMemory) {
  // A valley along column 7 with a hole across it in row 4, so that flows, distances and sight
  // lines all have to deal with missing cells.
  const std::string bumps = WriteRaster("hole_bumps.tif", 14, 12, 1, [](int, int c, int r) {
    return (c == 6 && r == 4) || (c == 7 && r == 4) ? -9999.0 : std::abs(c - 7) * 3.0 + (c * c + 5 * r) % 7 + 11 - r;
  });
  // Made first, because the stream and watershed tasks below read the flow from this output.
  ASSERT_OK(
      RunTool("FlowDirection", {{"inputSurfaceRaster", bumps}, {"outputFlowDirectionName", "hole_flow"}}, true).hr);
  const std::string flow = (TestFolder() / "out/hole_flow.tif").Text();
  const std::string streams = WriteRaster("middle_streams.tif", 14, 12, 1,
                                          [](int, int c, int r) { return c == 7 || c == 3 || r == 8 ? 1 : 0; });
  // Pour points with fractions along the last row and a lone 40 within the raster, so that basins
  // keep values that are not whole and one may lie above another.
  const std::string pour_points = WriteRaster("pour_points.tif", 14, 12, 1, [](int, int c, int r) {
    return r == 11 ? c + 0.5 : (c == 2 && r == 6 ? 40 : -9999);
  });
  const std::string outlets = WriteFeatures(
      "outlets.geojson", {{PointAt(7, 11, 12), JsonObject{{"id", 3}}}, {PointAt(2, 5, 12), JsonObject{{"id", 9}}}});
  const std::string sources =
      WriteFeatures("two_sources.geojson", {{PointAt(1, 1, 12), JsonObject{}}, {PointAt(12, 9, 12), JsonObject{}}});
  const std::string cost = WriteRaster("varied_cost.tif", 14, 12, 1,
                                       [](int, int c, int r) { return c == 9 && r == 3 ? -1.0 : 1 + (c * r) % 4; });
  const std::string wall =
      WriteRaster("wall_barrier.tif", 14, 12, 1, [](int, int c, int r) { return c == 5 && r > 1 ? 1.0 : 0.0; });
  // Wide enough for many tiles of a grid kept in a file, of which a few are held at once.
  const std::string wide_cost = WriteRaster("wide_cost.tif", 150, 130, 1, [](int, int c, int r) {
    return c == 70 && r > 3 ? -9999.0 : 1 + (c * c + 3 * r) % 5;
  });
  const std::string wide_sources = WriteFeatures(
      "wide_sources.geojson", {{PointAt(20, 100, 130), JsonObject{}}, {PointAt(140, 10, 130), JsonObject{}}});
  const std::string eyes =
      WriteFeatures("eyes.geojson", {{PointAt(2, 2, 12), JsonObject{}}, {PointAt(11, 10, 12), JsonObject{}}});
  const struct {
    const char* tool;
    std::vector<std::pair<std::string, std::string>> values;
    const char* name = "outputName";
  } tasks[] = {
      {"StreamLink", {{"inputStreamRaster", streams}, {"inputFlowDirectionRaster", flow}}},
      {"Watershed", {{"inputFlowDirectionRaster", flow}, {"inPourPointRasterOrFeatures", pour_points}}},
      {"Watershed",
       {{"inputFlowDirectionRaster", flow}, {"inPourPointRasterOrFeatures", outlets}, {"pourPointField", "id"}}},
      {"DistanceAccumulation",
       {{"inputSourceRasterOrFeatures", sources},
        {"inputBarrierRasterOrFeatures", wall},
        {"inputSurfaceRaster", bumps},
        {"inputCostRaster", cost},
        {"outputBackDirectionRasterName", "back"}},
       "outputDistanceAccumulationRasterName"},
      {"DistanceAccumulation", {{"inputSourceRasterOrFeatures", sources}}, "outputDistanceAccumulationRasterName"},
      {"DistanceAccumulation",
       {{"inputSourceRasterOrFeatures", wide_sources},
        {"inputCostRaster", wide_cost},
        {"outputBackDirectionRasterName", "back"}},
       "outputDistanceAccumulationRasterName"},
      {"CreateViewshed", {{"inputElevationSurface", bumps}, {"inputObserverFeatures", eyes}, {"observerHeight", "3"}}},
  };
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.tool);
    std::vector<std::pair<std::string, std::string>> values = task.values;
    // Last in the list, so that the second run can replace it through back().
    values.push_back({task.name, "held"});
    // The back directions too, where they are asked for: each run writes them anew.
    const bool backs =
        std::ranges::count(values, "outputBackDirectionRasterName", [](const auto& value) { return value.first; }) > 0;
    const FileSystemPath back_path = TestFolder() / "out/back.tif";
    const Cells held = ReadOutput(RunTool(task.tool, values, true));
    Cells held_back;
    // The second run writes its back directions to the same file, so those of the first must be
    // read before it starts.
    if (backs) ASSERT_OK(ReadCells(back_path, held_back));
    values.back().second = "in_files";
    // No cells are allowed in memory, which sends the grids to files, and a block of 30 cells is
    // two rows of the rasters that are 14 wide.
    const Cells in_files =
        ReadOutput(RunTool(task.tool, values, true, nullptr, {{"rasterMemoryCells", "0"}, {"rasterBlockCells", "30"}}));
    EXPECT_EQ(DifferingCells(held, in_files), 0);
    // The output must have cells with a value and cells without, or the agreement of the two runs
    // would say little.
    EXPECT_GT(std::ranges::count_if(held.bands[0], [](double v) { return !IsNoData(v) && v != 0; }), 5);
    EXPECT_GT(std::ranges::count_if(held.bands[0], [](double v) { return IsNoData(v) || v == 0; }), 0);
    if (!backs) continue;
    Cells back;
    ASSERT_OK(ReadCells(back_path, back));
    EXPECT_EQ(DifferingCells(held_back, back), 0);
  }
}

// A tracker that reports the run cancelled from its `cancel_at`-th look on, and counts its looks.
class CancelledAtLook final : public ComObject<ITrackCancel> {
 public:
  explicit CancelledAtLook(int cancel_at) : cancel_at_(cancel_at) {}
  // Counts first and then compares: with 3, the first two looks go on and the third and all later
  // ones report the cancel. With 1, the run is cancelled at its first look.
  bool Continue() override { return ++looks_ < cancel_at_; }
  void Cancel() override {}
  int Looks() const { return looks_; }

 private:
  const int cancel_at_;
  // Atomic, since a task may look from the threads that compute its bands.
  std::atomic<int> looks_ = 0;
};

// A task's tool, its values and the file of its output in the output workspace.
struct OutputTask {
  const char* tool;
  std::vector<std::pair<std::string, std::string>> values;
  const char* output;
};

// A table task by zones, one at points and a raster task, each writing "stats".
std::vector<OutputTask> TasksWithAnOutputNamedStats(const std::string& plane, const std::string& zones,
                                                    const std::string& points) {
  // The file's ending tells the kinds apart: a table goes into a GeoPackage of its own and a
  // raster into a TIFF.
  return {
      {"ZonalStatisticsAsTable",
       {{"inputZoneRasterOrFeatures", zones}, {"inputValueRaster", plane}, {"outputName", "stats"}},
       "stats.gpkg"},
      {"Sample",
       {{"inRasters", JsonArray{plane, zones}.ToString()}, {"inLocationData", points}, {"outputName", "stats"}},
       "stats.gpkg"},
      {"InterpolatePoints",
       {{"inputPointFeatures", points}, {"interpolateField", "n"}, {"outputCellSize", "10"}, {"outputName", "stats"}},
       "stats.tif"},
  };
}

// The cancel was seen only when the run ended, which kept the table that it had written. Cancelled at any of its
// looks, in the blocks or after the output is written, a run now leaves no output.
TEST(RasterTools, ACancelledTaskLeavesNoOutput) {
  const std::string plane = Plane();
  const std::string zones =
      WriteRaster("zones.tif", 10, 10, 1, [](int, int column, int) { return column < 5 ? 1 : 2; });
  const std::string points =
      WriteFeatures("at.geojson", {{PointAt(3, 2), JsonObject{{"n", 1}}}, {PointAt(9, 9), JsonObject{{"n", 2}}}});
  ASSERT_OK(
      RunTool("FlowDirection", {{"inputSurfaceRaster", plane}, {"outputFlowDirectionName", "plane_flow"}}, true).hr);
  const std::string flow = (TestFolder() / "out/plane_flow.tif").Text();
  std::vector<OutputTask> tasks = TasksWithAnOutputNamedStats(plane, zones, points);
  // The tasks on whole grids are added only here; the test of reruns uses the shorter list.
  tasks.insert(
      tasks.end(),
      {
          {"StreamLink",
           {{"inputStreamRaster", zones}, {"inputFlowDirectionRaster", flow}, {"outputName", "stats"}},
           "stats.tif"},
          {"Watershed",
           {{"inputFlowDirectionRaster", flow}, {"inPourPointRasterOrFeatures", points}, {"outputName", "stats"}},
           "stats.tif"},
          {"DistanceAccumulation",
           {{"inputSourceRasterOrFeatures", points},
            {"inputCostRaster", plane},
            {"outputDistanceAccumulationRasterName", "stats"}},
           "stats.tif"},
          {"CreateViewshed",
           {{"inputElevationSurface", plane}, {"inputObserverFeatures", points}, {"outputName", "stats"}},
           "stats.tif"},
      });
  // The tasks that hold whole grids keep them in files.
  const std::vector<std::pair<std::string, std::string>> settings = {{"rasterBlockCells", "30"},
                                                                     {"rasterMemoryCells", "0"}};
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.tool);
    const FileSystemPath output = TestFolder() / "out" / task.output;
    // A limit far above any count of looks: this run ends normally and tells how many looks there
    // are to cancel at.
    const ComPtr<CancelledAtLook> counting = MakeComObject<CancelledAtLook>(1 << 30);
    ASSERT_OK(RunTool(task.tool, task.values, true, counting.Get(), settings).hr);
    ASSERT_TRUE(output.IsFile());
    const int looks = counting->Looks();
    ASSERT_GE(looks, 3) << "the run looks for a cancel in its blocks and before it keeps its output";
    // Deleted so that a file found after a cancelled run can only be that run's own.
    ASSERT_OK(output.Delete());
    // Each look gets a run of its own. The last is the one after which nothing could stop the
    // output from being kept, so a cancel there must still fail the run.
    for (int look = 1; look <= looks; ++look) {
      SCOPED_TRACE(look);
      const ComPtr<CancelledAtLook> cancel = MakeComObject<CancelledAtLook>(look);
      const ToolOutcome run = RunTool(task.tool, task.values, true, cancel.Get(), settings);
      EXPECT_TRUE(FAILED(run.hr)) << run.messages;
      EXPECT_FALSE(output.Exists());
    }
  }
}

// The names of what lies in the output workspace, in order.
std::vector<std::string> OutputNames() {
  std::vector<FileSystemPath> entries;
  EXPECT_OK((TestFolder() / "out").List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  // A folder is listed in no set order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  return names;
}

// A rerun that overwrote a table deleted the old one before it computed the new, so that one that was cancelled or
// failed lost it; one of a raster whose last rename failed left its new file beside the old. Cancelled at any of its
// looks, or, for a raster, failed at any of its writes and renames, a rerun now leaves the earlier output as it was
// and nothing beside it. (A table's rerun is not failed at each write here: GDAL takes seconds over each failed one.)
TEST(RasterTools, ARerunThatDoesNotEndWholeLeavesTheEarlierOutputAsItWas) {
  const std::string plane = Plane();
  const std::string zones =
      WriteRaster("zones.tif", 10, 10, 1, [](int, int column, int) { return column < 5 ? 1 : 2; });
  const std::string points =
      WriteFeatures("at.geojson", {{PointAt(3, 2), JsonObject{{"n", 1}}}, {PointAt(9, 9), JsonObject{{"n", 2}}}});
  const std::vector<OutputTask> tasks = TasksWithAnOutputNamedStats(plane, zones, points);
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.tool);
    const FileSystemPath output = TestFolder() / "out" / task.output;
    // The tasks share the name "stats", and the first run of each may not overwrite. Leavings of
    // the task before would fail that run or show up in the listing.
    if (output.Parent().Exists()) ASSERT_OK(output.Parent().DeleteTree());
    const ComPtr<CancelledAtLook> counting = MakeComObject<CancelledAtLook>(1 << 30);
    ASSERT_OK(RunTool(task.tool, task.values, false, counting.Get()).hr);
    std::string earlier;
    ASSERT_OK(output.Read(earlier));
    // Three things must hold after a rerun that failed: it says so, the output has the same bytes
    // as before, and no temporary file lies beside it.
    const auto expect_earlier_output = [&](const ToolOutcome& run) {
      EXPECT_TRUE(FAILED(run.hr)) << run.messages;
      std::string now;
      EXPECT_OK(output.Read(now));
      // Compared as a truth value, so that a failure does not print both files.
      EXPECT_TRUE(now == earlier) << "the earlier output changed";
      EXPECT_EQ(OutputNames(), std::vector<std::string>{task.output});
    };
    ASSERT_GE(counting->Looks(), 2);
    // The first run's count serves for the reruns, and its tracker is not used again, so the bound
    // stays put while the loop goes on.
    for (int look = 1; look <= counting->Looks(); ++look) {
      SCOPED_TRACE(look);
      const ComPtr<CancelledAtLook> cancel = MakeComObject<CancelledAtLook>(look);
      expect_earlier_output(RunTool(task.tool, task.values, true, cancel.Get()));
    }
    if (!std::string_view(task.output).ends_with(".tif")) continue;
    int faults = 0;
    // Each pass lets one later operation fail: the first, then the second, and so on. Once the
    // number lies past the last operation the rerun succeeds, which ends the loop. The bound of
    // 100 stops it if no rerun ever does.
    for (HRESULT rerun = E_FAIL; FAILED(rerun) && faults < 100;) {
      SCOPED_TRACE(faults + 1);
      InjectFaultAt(++faults);
      const ToolOutcome run = RunTool(task.tool, task.values, true);
      // Switched off before the checks, which read files themselves and must not meet the fault.
      InjectFaultAt(0);
      rerun = run.hr;
      if (FAILED(rerun)) expect_earlier_output(run);
    }
    // More than 1 means that at least one fault struck and failed a rerun; otherwise the loop
    // would have checked nothing.
    EXPECT_GT(faults, 1) << "the rerun renames its new file";
  }
}

// Seconds that ZonalStatisticsAsTable takes over `count` small polygons, each its own zone.
double SecondsForZoneFeatures(const std::string& values, int count) {
  std::vector<std::pair<JsonObject, JsonObject>> features;
  for (int i = 0; i < count; ++i) {
    // Squares of half a metre, one to a metre, in rows of 100 that stay within the 100 m of the
    // plane. After 10,000 squares the places repeat, so with 16,000 the later ones lie on earlier
    // ones but keep values of their own.
    const double x = 500000 + i % 100;
    const double y = i / 100 % 100;
    features.push_back({Square(x, y, x + 0.5, y + 0.5), JsonObject{{"n", i}}});
  }
  const std::string zones = WriteFeatures(fmt::format("zones{}.geojson", count), features);
  // Started after the features are written, so that only the tool's run is timed, on a clock that
  // does not jump.
  const auto start = std::chrono::steady_clock::now();
  const ToolOutcome run = RunTool("ZonalStatisticsAsTable", {{"inputZoneRasterOrFeatures", zones},
                                                             {"zoneField", "n"},
                                                             {"inputValueRaster", values},
                                                             {"outputName", fmt::format("stats{}", count)}});
  EXPECT_OK(run.hr) << run.messages;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each zone feature's value was looked for among those of all the features before it, so that four times the features
// took sixteen times as long, and 16,000 of them 15 s before the first look for a cancel.
TEST(RasterTools, ZonalStatisticsNameZoneFeaturesInATimeThatGrowsWithThem) {
  const std::string values = Plane();
  constexpr int kFew = 4000;
  const double few = SecondsForZoneFeatures(values, kFew);
  const double many = SecondsForZoneFeatures(values, 4 * kFew);
  // Four times the features should take about four times as long, and sixteen times if each were
  // sought among all before it. The bound of eight lies between, and the half second evens out
  // short runs on a busy machine.
  EXPECT_LT(many, 8 * few + 0.5) << few << " s for " << kFew << " features";
}

// The size of the process's data segment, which Linux gives in kilobytes. The number follows the
// seven characters of "VmData:", and std::stoul skips the blanks before it and stops at the unit.
// Gives 0 if there is no such line.
size_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmData:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// A GeoTIFF of `columns` by `rows` cells of 10 m, all of `value`, made without holding them.
void WriteConstantRaster(const std::string& path, int columns, int rows, const char* type, const char* value) {
  // GDAL makes the file in a process of its own, so this one never holds its cells. The corners
  // are given as west, north, east and south, which puts the raster's lower left at (500000, 0)
  // like those of WriteRaster. A constant raster compresses to very little.
  const ProcessResult made = RunProgram({"gdal_create",
                                         "-q",
                                         "-of",
                                         "GTiff",
                                         "-outsize",
                                         std::to_string(columns),
                                         std::to_string(rows),
                                         "-ot",
                                         type,
                                         "-burn",
                                         value,
                                         "-a_srs",
                                         "EPSG:32633",
                                         "-a_ullr",
                                         "500000",
                                         std::to_string(rows * 10),
                                         std::to_string(500000 + columns * 10),
                                         "0",
                                         "-co",
                                         "TILED=YES",
                                         "-co",
                                         "COMPRESS=DEFLATE",
                                         path});
  ASSERT_EQ(made.exit_status, 0) << made.err;
}

// The statistics of 25 million cells took the doubles of both rasters at once, 400 MB; in bands of rows they fit in
// 300 MB with GDAL's cache of 128 MB.
TEST(RasterTools, ZonalStatisticsOfALargeRasterTakeMemoryThatDoesNotGrowWithIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "The address sanitizer keeps freed memory, so a bound on the heap says nothing.";
#endif
  const std::string values = (TestFolder() / "values.tif").Text();
  const std::string zones = (TestFolder() / "zones.tif").Text();
  WriteConstantRaster(values, 6144, 4096, "Float32", "7");
  WriteConstantRaster(zones, 6144, 4096, "Float32", "3");
  // The limit is set in a child process, so that it does not hold for the tests after this one.
  // The child tells its outcome only by true or false, which become its exit status.
  const pid_t child = InChildProcess([&] {
    // The limit counts what the process has already, so 300 MB are added to its present size. An
    // allocation past it fails, and the run with it.
    const rlimit limit{DataBytes() + (size_t{300} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_DATA, &limit) != 0) return false;
    const ToolOutcome run =
        RunTool("ZonalStatisticsAsTable",
                {{"inputZoneRasterOrFeatures", zones}, {"inputValueRaster", values}, {"outputName", "big"}});
    if (FAILED(run.hr)) return false;
    TablePtr table;
    Cursor cursor;
    Row row;
    if (FAILED(Table::Open(run.output, table)) || FAILED(table->Search({}, cursor)) || cursor.Next(row) != S_OK) {
      return false;
    }
    // The count is that of all 25,165,824 cells, so no band was left out, and the mean of a
    // constant raster is that constant.
    return std::get<int64_t>(row[table->FindField("COUNT")]) == int64_t{6144} * 4096 &&
           std::get<double>(row[table->FindField("MEAN")]) == 7;
  });
  EXPECT_EQ(ExitStatusOf(child), 0);
}

// The links of streams over 16 million cells took 470 MB, and the costs of reaching them 800 MB: the cells of every
// input and output as doubles. Their grids are now in files, and the process holds no more than 300 MB of its own.
TEST(RasterTools, WholeGridTasksOfALargeRasterTakeMemoryThatDoesNotGrowWithIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "The address sanitizer keeps freed memory, so a bound on the heap says nothing.";
#endif
  constexpr int kSide = 4096;
  const std::string east = (TestFolder() / "east.tif").Text();
  const std::string ones = (TestFolder() / "ones.tif").Text();
  WriteConstantRaster(east, kSide, kSide, "Byte", "1");
  WriteConstantRaster(ones, kSide, kSide, "Float32", "1");
  const std::string corner = WriteFeatures("corner.geojson", {{PointAt(0, 0, kSide), JsonObject{}}});
  const struct {
    const char* tool;
    std::vector<std::pair<std::string, std::string>> values;
    // The column in which the first and last rows are checked: the start of the links, or the far
    // side from the source.
    int column;  // The cell along the first row and the last
    double first;
    double last;
  } tasks[] = {
      // Each row is a link of its own, numbered from the top.
      {"StreamLink",
       {{"inputStreamRaster", ones}, {"inputFlowDirectionRaster", east}, {"outputName", "big"}},
       0,
       1,
       kSide},
      {"DistanceAccumulation",
       {{"inputSourceRasterOrFeatures", corner},
        {"inputCostRaster", ones},
        {"outputDistanceAccumulationRasterName", "big"}},
       kSide - 1,
       (kSide - 1) * kCell,
       (kSide - 1) * kCell * std::sqrt(2.0)},
  };
  // All cells are streams that flow east, so row 0 is link 1 and the last row link 4096. The costs
  // are plain distances: 4095 cells of 10 m along the first row are 40,950, and the opposite
  // corner is 1.414 times as far.
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.tool);
    const pid_t child = InChildProcess([&] {
      const rlimit limit{DataBytes() + (size_t{300} << 20), RLIM_INFINITY};
      if (setrlimit(RLIMIT_DATA, &limit) != 0) return false;
      // The threads that compress a raster in this process are not in its copy.
      setenv("GDAL_NUM_THREADS", "1", 1);
      return SUCCEEDED(RunTool(task.tool, task.values, true).hr);
    });
    ASSERT_EQ(ExitStatusOf(child), 0);
    const FileSystemPath path = TestFolder() / "out/big.tif";
    // Read by the parent, which has no limit: as doubles these cells alone take about 134 MB.
    Cells cells;
    ASSERT_OK(ReadCells(path, cells));
    EXPECT_NEAR(cells.At(0, task.column, 0), task.first, 0.01);
    EXPECT_NEAR(cells.At(0, task.column, kSide - 1), task.last, 0.01);
  }
}

TEST(CellExpression, ReadsArithmeticAndComparisonsAndRefusesWhatItCannotRead) {
  // With a = 1 and b = 3: the product goes before the sum, the power before the sign, so -a ^ 2 is
  // -1, and comparisons before & and |. A division by zero gives no data, as NaN, and not
  // infinity.
  const struct {
    const char* text;
    double expected;
  } cases[] = {{"a + b * 2", 7},      {"(a + b) * 2", 8},     {"-a ^ 2", -1}, {"a / 0", std::nan("")},
               {"a < b & b <= 3", 1}, {"a == 2 | b != 3", 0}, {"2.5e1", 25}};
  for (const auto& c : cases) {
    CellExpression expression;
    // The second name is given as "B" while the expressions write b, so names match whatever their
    // case. Values are later passed in the order of these names.
    ASSERT_OK(CellExpression::Parse(c.text, {"a", "B"}, expression)) << c.text;
    const double value = expression.Evaluate({1, 3});
    EXPECT_TRUE(value == c.expected || (std::isnan(value) && std::isnan(c.expected))) << c.text;
  }
  // A missing operand, an open bracket, a name that was not given, two names without an operator,
  // and nothing at all.
  for (const char* bad : {"a +", "(a", "c * 2", "a b", ""}) {
    CellExpression expression;
    EXPECT_EQ(CellExpression::Parse(bad, {"a"}, expression), E_INVALIDARG) << bad;
  }
}

}  // namespace
}  // namespace zandrel
