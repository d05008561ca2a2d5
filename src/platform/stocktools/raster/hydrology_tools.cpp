#include <algorithm>
#include <limits>
#include <map>

#include "platform/framework/text/text.h"
#include "platform/stocktools/raster/flow.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/value_shapes.h"

namespace zandrel {
namespace {

constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();

// The cells of a raster input on the analysis grid of the first.
HRESULT ReadOnGrid(const FileSystemPath& raster, const CellGrid& grid, Cells& cells) {
  return ReadCells(raster, grid, cells);
}

// D8 flow direction of a surface, and optionally the steepest drop in percent.
class FlowDirection final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "FlowDirection";

  static constexpr ParameterPosition kInputSurfaceRaster{0, "inputSurfaceRaster"};
  static constexpr ParameterPosition kForceFlow{1, "forceFlow"};
  static constexpr ParameterPosition kFlowDirectionType{2, "flowDirectionType"};
  static constexpr ParameterPosition kOutputFlowDirectionName{3, "outputFlowDirectionName"};
  static constexpr ParameterPosition kOutputDropName{4, "outputDropName"};
  static constexpr ParameterPosition kContext{5, "context"};
  static constexpr ParameterPosition kOutputFlowDirectionRaster{6, "outputFlowDirectionRaster"};
  static constexpr ParameterPosition kOutputDropRaster{7, "outputDropRaster"};

  FlowDirection()
      : RasterTaskTool(kName, "Flow direction of a surface (D8)",
                       {{kInputSurfaceRaster, Use::kRequired},
                        {kForceFlow},
                        {kFlowDirectionType},
                        {kOutputFlowDirectionName, Use::kRequired},
                        {kOutputDropName},
                        {kContext},
                        {kOutputFlowDirectionRaster, Use::kOutput},
                        {kOutputDropRaster, Use::kOutput}}) {}

 private:
  HRESULT Compute() override {
    if (const std::string type = Text(kFlowDirectionType); !type.empty() && !EqualsNoCase(type, "D8")) {
      return Fail(E_INVALIDARG, "The flow direction type '{}' is not computed here; D8 is.", type);
    }
    FileSystemPath surface_path;
    RETURN_IF_FAILED(RasterInput(kInputSurfaceRaster, surface_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(surface_path, grid));
    const bool drops = Has(kOutputDropName);
    return WriteRasterOutput(kOutputFlowDirectionName, kOutputFlowDirectionRaster, [&](const FileSystemPath& path) {
      if (!drops) return WriteDirections(surface_path, grid, path, nullptr);
      return WriteRasterOutput(kOutputDropName, kOutputDropRaster, [&](const FileSystemPath& drop_path) {
        return WriteDirections(surface_path, grid, path, &drop_path);
      });
    });
  }

  // The directions, and the drops when `drop_path` is given, a band of rows at a time: each band is read with the
  // rows next to it, which its edge cells look at.
  HRESULT WriteDirections(const FileSystemPath& surface_path, const CellGrid& grid, const FileSystemPath& path,
                          const FileSystemPath* drop_path) {
    RasterWriter directions;
    RETURN_IF_FAILED(directions.Create(path, grid, 1, PixelType::kU8, 255));
    RasterWriter drops;
    if (drop_path) RETURN_IF_FAILED(drops.Create(*drop_path, grid, 1, PixelType::kF32, -3.4028234663852886e38));
    const bool force = Flag(kForceFlow, false);
    const auto write_rows = [&](const CellGrid& rows, int first) {
      const int above = first > 0 ? 1 : 0;
      const int below = first + rows.height < grid.height ? 1 : 0;
      Cells surface;
      RETURN_IF_FAILED(ReadOnGrid(surface_path, grid.Rows(first - above, rows.height + above + below), surface));
      Cells direction;
      Cells drop;
      ComputeFlowDirectionRows(surface, first - above, grid.height, first, rows.height, force, direction, drop);
      RETURN_IF_FAILED(directions.WriteRows(0, first, rows.height, direction.bands[0].data()));
      return drop_path ? drops.WriteRows(0, first, rows.height, drop.bands[0].data()) : S_OK;
    };
    RETURN_IF_FAILED(ForEachRowBlock(
        grid, settings_.cells_per_block, [&] { return CheckCancel(); }, write_rows));
    RETURN_IF_FAILED(CheckCancel());
    if (drop_path) RETURN_IF_FAILED(drops.Commit());
    return directions.Commit();
  }
};

// The cells of a stream network numbered by link: each run of stream cells between a source or junction and the next
// junction has a number of its own, from 1 in the order of the links' first cells.
class StreamLink final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "StreamLink";

  static constexpr ParameterPosition kInputStreamRaster{0, "inputStreamRaster"};
  static constexpr ParameterPosition kInputFlowDirectionRaster{1, "inputFlowDirectionRaster"};
  static constexpr ParameterPosition kOutputName{2, "outputName"};
  static constexpr ParameterPosition kContext{3, "context"};
  static constexpr ParameterPosition kOutputRaster{4, "outputRaster"};

  StreamLink()
      : RasterTaskTool(kName, "Number the links of a stream network",
                       {{kInputStreamRaster, Use::kRequired},
                        {kInputFlowDirectionRaster, Use::kRequired},
                        {kOutputName, Use::kRequired},
                        {kContext},
                        {kOutputRaster, Use::kOutput}}) {}

 private:
  HRESULT Compute() override {
    FileSystemPath stream_path;
    FileSystemPath direction_path;
    RETURN_IF_FAILED(RasterInput(kInputStreamRaster, stream_path));
    RETURN_IF_FAILED(RasterInput(kInputFlowDirectionRaster, direction_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(direction_path, grid));
    Cells streams;
    Cells direction;
    RETURN_IF_FAILED(ReadOnGrid(stream_path, grid, streams));
    RETURN_IF_FAILED(ReadOnGrid(direction_path, grid, direction));
    const auto is_stream = [&](int c, int r) {
      const double value = streams.At(0, c, r);
      return !IsNoData(value) && value > 0 && !IsNoData(direction.At(0, c, r));
    };
    // How many stream cells drain into each stream cell.
    std::vector<int> inflows(grid.CellCount(), 0);
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        int nc = 0;
        int nr = 0;
        if (is_stream(c, r) && Downstream(direction, c, r, nc, nr) && is_stream(nc, nr)) {
          ++inflows[static_cast<size_t>(nr) * grid.width + nc];
        }
      }
    }
    Cells links = Cells::Filled(grid, 1, kNoData);
    double next_link = 1;
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        if (!is_stream(c, r) || inflows[static_cast<size_t>(r) * grid.width + c] == 1) continue;
        // A source or a junction begins a link, which runs down to the next junction.
        const double link = next_link++;
        int column = c;
        int row = r;
        while (true) {
          links.At(0, column, row) = link;
          int nc = 0;
          int nr = 0;
          if (!Downstream(direction, column, row, nc, nr) || !is_stream(nc, nr)) break;
          if (inflows[static_cast<size_t>(nr) * grid.width + nc] != 1 || !IsNoData(links.At(0, nc, nr))) break;
          column = nc;
          row = nr;
        }
      }
    }
    return WriteRasterOutput(kOutputName, kOutputRaster, links, PixelType::kS32);
  }
};

// The area that drains to each pour point, with the point's value.
class Watershed final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "Watershed";

  static constexpr ParameterPosition kInputFlowDirectionRaster{0, "inputFlowDirectionRaster"};
  static constexpr ParameterPosition kInPourPointRasterOrFeatures{1, "inPourPointRasterOrFeatures"};
  static constexpr ParameterPosition kPourPointField{2, "pourPointField"};
  static constexpr ParameterPosition kOutputName{3, "outputName"};
  static constexpr ParameterPosition kContext{4, "context"};
  static constexpr ParameterPosition kOutputRaster{5, "outputRaster"};

  Watershed()
      : RasterTaskTool(kName, "The areas that drain to pour points",
                       {{kInputFlowDirectionRaster, Use::kRequired},
                        {kInPourPointRasterOrFeatures, Use::kRequired},
                        {kPourPointField},
                        {kOutputName, Use::kRequired},
                        {kContext},
                        {kOutputRaster, Use::kOutput}}) {}

 private:
  HRESULT ReadPourPoints(const CellGrid& grid, Cells& points) const {
    if (NamesRaster(kInPourPointRasterOrFeatures)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInPourPointRasterOrFeatures, path));
      return ReadCells(path, grid, points);
    }
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(kInPourPointRasterOrFeatures, features));
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, Text(kPourPointField), grid.extent.spatial_reference, shapes));
    points = Cells::Filled(grid, 1, kNoData);
    double number = 1;
    for (const ValueShape& shape : shapes) {
      const Envelope at = shape.shape.Extent();
      int c = 0;
      int r = 0;
      const double value = Has(kPourPointField) ? shape.value : number;
      ++number;
      if (grid.Locate({(at.xmin + at.xmax) / 2, (at.ymin + at.ymax) / 2}, c, r)) points.At(0, c, r) = value;
    }
    return S_OK;
  }

  HRESULT Compute() override {
    FileSystemPath direction_path;
    RETURN_IF_FAILED(RasterInput(kInputFlowDirectionRaster, direction_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(direction_path, grid));
    Cells direction;
    RETURN_IF_FAILED(ReadOnGrid(direction_path, grid, direction));
    Cells points;
    RETURN_IF_FAILED(ReadPourPoints(grid, points));
    // Each cell takes the value of the first pour point on its way down; cells already settled end the way early.
    Cells basins = points;
    std::vector<char> settled(grid.CellCount(), 0);
    std::vector<std::pair<int, int>> path;
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        path.clear();
        int column = c;
        int row = r;
        double value = kNoData;
        while (true) {
          const size_t at = static_cast<size_t>(row) * grid.width + column;
          if (!IsNoData(points.At(0, column, row))) {
            value = points.At(0, column, row);
            break;
          }
          if (settled[at]) {
            value = basins.At(0, column, row);
            break;
          }
          settled[at] = 1;  // Also ends a way that runs in a circle.
          path.emplace_back(column, row);
          int nc = 0;
          int nr = 0;
          if (!Downstream(direction, column, row, nc, nr)) break;
          column = nc;
          row = nr;
        }
        for (const auto& [pc, pr] : path) basins.At(0, pc, pr) = value;
      }
    }
    return WriteRasterOutput(kOutputName, kOutputRaster, basins, PixelType::kS32);
  }
};

const StockToolRegistration<FlowDirection> flow_direction;
const StockToolRegistration<StreamLink> stream_link;
const StockToolRegistration<Watershed> watershed;

}  // namespace
}  // namespace zandrel
