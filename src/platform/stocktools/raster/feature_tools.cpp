#include <cmath>
#include <limits>
#include <numbers>

#include "platform/framework/text/text.h"
#include "platform/raster/raster_algorithms.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/value_shapes.h"

namespace zandrel {
namespace {

// A cell size given as a number or as {"distance"}.
HRESULT ReadCellSize(const JsonValue& value, std::string_view name, std::optional<double>& size) {
  if (value.IsNull() || (value.IsString() && value.Text().empty())) return S_OK;
  const std::optional<double> number = value.AsDouble() ? value.AsDouble() : value["distance"].AsDouble();
  if (!number || !(*number > 0)) return Fail(E_INVALIDARG, "The {} must be a number above 0.", name);
  size = number;
  return S_OK;
}

// The tools that lay their grid over the features of one input and write one raster of it.
class FeatureGridTool : public RasterTaskTool {
 protected:
  // The parameters that end the list of each of these tools, in this order after its own `count`.
  struct GridParameters {
    ParameterPosition output_cell_size;
    ParameterPosition output_name;
    ParameterPosition context;
    ParameterPosition output_raster;

    static constexpr GridParameters After(int count) {
      return {
          {count, "outputCellSize"}, {count + 1, "outputName"}, {count + 2, "context"}, {count + 3, "outputRaster"}};
    }
  };

  FeatureGridTool(std::string_view name, std::string_view purpose, std::vector<Declared> inputs,
                  const GridParameters& grid)
      : RasterTaskTool(name, purpose, WithGrid(std::move(inputs), grid)), grid_(grid) {}

  // The features of `input`, and the grid over them at the task's cell size, which the tool's `outputCellSize` gives.
  HRESULT FeaturesAndGrid(ParameterPosition input, TaskFeatures& features, CellGrid& grid) const {
    RETURN_IF_FAILED(FeatureInput(input, features));
    std::optional<double> cell_size;
    RETURN_IF_FAILED(ReadCellSize(Json(grid_.output_cell_size), grid_.output_cell_size.name, cell_size));
    return GridOver(features, cell_size, grid);
  }

  // Writes the cells that `compute` gives a band of rows at a time, as 32-bit floats, to the raster that
  // `outputName` names.
  HRESULT WriteGrid(const CellGrid& grid, const ComputeRows& compute) {
    return WriteRasterInBlocks(grid_.output_name, grid_.output_raster, grid, PixelType::kF32, compute);
  }

 private:
  static std::vector<Declared> WithGrid(std::vector<Declared> inputs, const GridParameters& grid) {
    inputs.insert(inputs.end(), {{grid.output_cell_size},
                                 {grid.output_name, Use::kRequired},
                                 {grid.context},
                                 {grid.output_raster, Use::kOutput}});
    return inputs;
  }

  GridParameters grid_;
};

// The features burnt into cells, as GDAL's rasterizer burns them.
class ConvertFeatureToRaster final : public FeatureGridTool {
 public:
  static constexpr std::string_view kName = "ConvertFeatureToRaster";

  static constexpr ParameterPosition kInputFeature{0, "inputFeature"};
  static constexpr ParameterPosition kValueField{1, "valueField"};
  static constexpr GridParameters kGrid = GridParameters::After(2);

  ConvertFeatureToRaster()
      : FeatureGridTool(kName, "Burn features into a raster", {{kInputFeature, Use::kRequired}, {kValueField}}, kGrid) {
  }

 private:
  HRESULT Compute() override {
    TaskFeatures features;
    CellGrid grid;
    RETURN_IF_FAILED(FeaturesAndGrid(kInputFeature, features, grid));
    if (!settings_.extent) {
      // As GDAL's rasterizer lays its grid: half a cell beyond the features on every side.
      RETURN_IF_FAILED(
          CellGrid::Cover(grid.extent.Grown(grid.CellWidth() / 2, grid.CellHeight() / 2), grid.CellWidth(), grid));
    }
    const std::string field = Text(kValueField);
    if (!field.empty() && features.table->FindField(field) < 0) {
      return Fail(E_INVALIDARG, "The inputFeature has no field '{}'.", field);
    }
    return WriteGrid(grid, [&](const CellGrid& rows, Cells& cells) {
      return RasterizeFeatures(features.file, features.layer, field, rows, cells);
    });
  }
};

// The density of points or lines per unit of area, by a quartic kernel of the search distance.
class CalculateDensity final : public FeatureGridTool {
 public:
  static constexpr std::string_view kName = "CalculateDensity";

  static constexpr ParameterPosition kInputPointOrLineFeatures{0, "inputPointOrLineFeatures"};
  static constexpr ParameterPosition kCountField{1, "countField"};
  static constexpr ParameterPosition kSearchDistance{2, "searchDistance"};
  static constexpr ParameterPosition kOutputAreaUnits{3, "outputAreaUnits"};
  static constexpr GridParameters kGrid = GridParameters::After(4);

  CalculateDensity()
      : FeatureGridTool(
            kName, "Density of points or lines",
            {{kInputPointOrLineFeatures, Use::kRequired}, {kCountField}, {kSearchDistance}, {kOutputAreaUnits}},
            kGrid) {}

 private:
  // Map units squared in one output area unit; the map units are metres.
  static HRESULT AreaUnit(std::string_view name, double& square_metres) {
    const std::string unit = ToLower(name);
    if (unit.empty() || unit == "squarekilometers") {
      square_metres = 1e6;
    } else if (unit == "squaremiles") {
      square_metres = 1609.344 * 1609.344;
    } else if (unit == "squaremeters") {
      square_metres = 1;
    } else if (unit == "hectares") {
      square_metres = 1e4;
    } else {
      return Fail(E_INVALIDARG,
                  "The outputAreaUnits '{}' must be SquareKilometers, SquareMiles, SquareMeters or "
                  "Hectares.",
                  name);
    }
    return S_OK;
  }

  HRESULT Compute() override {
    TaskFeatures features;
    CellGrid grid;
    RETURN_IF_FAILED(FeaturesAndGrid(kInputPointOrLineFeatures, features, grid));
    double unit = 1;
    RETURN_IF_FAILED(AreaUnit(Text(kOutputAreaUnits), unit));
    std::optional<double> radius;
    RETURN_IF_FAILED(ReadCellSize(Json(kSearchDistance), kSearchDistance.name, radius));
    const double r = radius.value_or(std::min(grid.extent.Width(), grid.extent.Height()) / 30);
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, Text(kCountField), grid.extent.spatial_reference, shapes));
    std::vector<ValuePoint> points;
    RETURN_IF_FAILED(PointsOf(shapes, grid, points));
    const double scale = 3 / (std::numbers::pi * r * r) * unit;
    return WriteGrid(grid, [&](const CellGrid& rows, Cells& density) {
      density = Cells::Filled(rows, 1, 0);
      for (const ValuePoint& point : points) AddKernel(point, r, scale, density);
      return S_OK;
    });
  }

  // The points, and each line as a point in each cell that it crosses, each weighing its share of the line's
  // length. The lines are burnt a band of rows at a time, so that only the cells that they cross are held.
  HRESULT PointsOf(const std::vector<ValueShape>& shapes, const CellGrid& grid, std::vector<ValuePoint>& points) {
    std::vector<size_t> lines;
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (shapes[i].shape.Type() != GeometryType::kPoint) {
        lines.push_back(i);
        continue;
      }
      const Envelope at = shapes[i].shape.Extent();
      points.push_back({at.xmin, at.ymin, shapes[i].value});
    }
    if (lines.empty()) return S_OK;
    std::vector<std::vector<Point>> crossed(lines.size());
    const auto burn = [&](const CellGrid& rows, int) { return CrossedCells(shapes, lines, rows, crossed); };
    RETURN_IF_FAILED(ForEachRowBlock(
        grid, settings_.cells_per_block, [&] { return CheckCancel(); }, burn));
    for (size_t l = 0; l < lines.size(); ++l) {
      const ValueShape& line = shapes[lines[l]];
      const double share = line.value * line.shape.Length() / static_cast<double>(crossed[l].size());
      for (const Point& centre : crossed[l]) points.push_back({centre.x, centre.y, share});
    }
    return S_OK;
  }

  // The centres of the cells of `rows` that each of the lines crosses, added to its list.
  static HRESULT CrossedCells(const std::vector<ValueShape>& shapes, const std::vector<size_t>& lines,
                              const CellGrid& rows, std::vector<std::vector<Point>>& crossed) {
    for (size_t l = 0; l < lines.size(); ++l) {
      const Geometry& line = shapes[lines[l]].shape;
      if (!line.Extent().Intersects(rows.extent)) continue;
      Cells marks;
      RETURN_IF_FAILED(BurnShapes({{line, 1}}, rows, marks));
      for (int row = 0; row < rows.height; ++row) {
        for (int column = 0; column < rows.width; ++column) {
          if (!IsNoData(marks.At(0, column, row))) crossed[l].push_back(rows.CellCentre(column, row));
        }
      }
    }
    return S_OK;
  }

  // A point's quartic kernel of radius `r` added to the cells.
  static void AddKernel(const ValuePoint& point, double r, double scale, Cells& density) {
    const CellGrid& grid = density.grid;
    for (int row = 0; row < grid.height; ++row) {
      const double dy = grid.CellCentre(0, row).y - point.y;
      if (std::abs(dy) > r) continue;
      for (int column = 0; column < grid.width; ++column) {
        const double dx = grid.CellCentre(column, 0).x - point.x;
        const double d2 = (dx * dx + dy * dy) / (r * r);
        if (d2 < 1) density.At(0, column, row) += point.value * scale * (1 - d2) * (1 - d2);
      }
    }
  }
};

// A surface between points, by their inverse distance (GDAL's grid).
class InterpolatePoints final : public FeatureGridTool {
 public:
  static constexpr std::string_view kName = "InterpolatePoints";

  static constexpr ParameterPosition kInputPointFeatures{0, "inputPointFeatures"};
  static constexpr ParameterPosition kInterpolateField{1, "interpolateField"};
  static constexpr ParameterPosition kOutputPredictionError{2, "outputPredictionError"};
  static constexpr GridParameters kGrid = GridParameters::After(3);

  InterpolatePoints()
      : FeatureGridTool(
            kName, "A surface between points by inverse distance",
            {{kInputPointFeatures, Use::kRequired}, {kInterpolateField, Use::kRequired}, {kOutputPredictionError}},
            kGrid) {}

 private:
  HRESULT Compute() override {
    if (Flag(kOutputPredictionError, false)) {
      return Fail(E_NOTIMPL, "InterpolatePoints gives no prediction error: inverse distance has none.");
    }
    TaskFeatures features;
    CellGrid grid;
    RETURN_IF_FAILED(FeaturesAndGrid(kInputPointFeatures, features, grid));
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, Text(kInterpolateField), grid.extent.spatial_reference, shapes));
    std::vector<ValuePoint> points;
    for (const ValueShape& shape : shapes) {
      const Envelope at = shape.shape.Extent();
      points.push_back({(at.xmin + at.xmax) / 2, (at.ymin + at.ymax) / 2, shape.value});
    }
    return WriteGrid(
        grid, [&](const CellGrid& rows, Cells& cells) { return InterpolateInverseDistance(points, rows, 2, cells); });
  }
};

const StockToolRegistration<ConvertFeatureToRaster> convert_feature_to_raster;
const StockToolRegistration<CalculateDensity> calculate_density;
const StockToolRegistration<InterpolatePoints> interpolate_points;

}  // namespace
}  // namespace zandrel
