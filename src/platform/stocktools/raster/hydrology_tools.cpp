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
  // A stream cell holds its direction's step, every other cell kNotStream.
  static constexpr uint8_t kNotStream = 255;

  HRESULT Compute() override {
    FileSystemPath stream_path;
    FileSystemPath direction_path;
    RETURN_IF_FAILED(RasterInput(kInputStreamRaster, stream_path));
    RETURN_IF_FAILED(RasterInput(kInputFlowDirectionRaster, direction_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(direction_path, grid));
    GridPlace place;
    RETURN_IF_FAILED(PlaceFor(grid, place));
    TaskGrid<uint8_t> streams;
    RETURN_IF_FAILED(ReadStreams(stream_path, direction_path, grid, place, streams));
    // How many stream cells drain into each stream cell: at most eight.
    TaskGrid<uint8_t> inflows;
    RETURN_IF_FAILED(inflows.Create(grid, 0, place));
    int64_t counted = 0;
    for (int r = 0; r < grid.height; ++r) {
      RETURN_IF_FAILED(CheckCancelEvery(counted, grid.width));
      for (int c = 0; c < grid.width; ++c) {
        int nc = 0;
        int nr = 0;
        if (streams.At(c, r) != kNotStream && Downstream(streams.At(c, r), grid, c, r, nc, nr) &&
            streams.At(nc, nr) != kNotStream) {
          ++inflows.At(nc, nr);
        }
      }
    }
    // 0 where a cell is in no link.
    TaskGrid<int32_t> links;
    RETURN_IF_FAILED(links.Create(grid, 0, place));
    RETURN_IF_FAILED(NumberLinks(streams, inflows, links));
    return WriteGridOutput(kOutputName, kOutputRaster, links, PixelType::kS32,
                           [](int32_t link) { return link == 0 ? kNoData : link; });
  }

  // The direction of each stream cell: one with a value above 0 in the streams and a direction.
  HRESULT ReadStreams(const FileSystemPath& stream_path, const FileSystemPath& direction_path, const CellGrid& grid,
                      const GridPlace& place, TaskGrid<uint8_t>& streams) const {
    RETURN_IF_FAILED(streams.Create(grid, kNotStream, place));
    RETURN_IF_FAILED(ReadInBands(direction_path, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) {
        const double code = rows.bands[0][i];
        if (!IsNoData(code)) streams[first + i] = DirectionStep(code);
      }
      return S_OK;
    }));
    return ReadInBands(stream_path, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) {
        const double value = rows.bands[0][i];
        if (IsNoData(value) || !(value > 0)) streams[first + i] = kNotStream;
      }
      return S_OK;
    });
  }

  // A source or a junction begins a link, which runs down to the next junction; links are numbered from 1 in the
  // order of their first cells.
  HRESULT NumberLinks(const TaskGrid<uint8_t>& streams, const TaskGrid<uint8_t>& inflows,
                      TaskGrid<int32_t>& links) const {
    const CellGrid& grid = streams.Grid();
    int32_t next_link = 1;
    int64_t counted = 0;
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        RETURN_IF_FAILED(CheckCancelEvery(counted));
        if (streams.At(c, r) == kNotStream || inflows.At(c, r) == 1) continue;
        const int32_t link = next_link++;
        int column = c;
        int row = r;
        while (true) {
          links.At(column, row) = link;
          int nc = 0;
          int nr = 0;
          if (!Downstream(streams.At(column, row), grid, column, row, nc, nr) || streams.At(nc, nr) == kNotStream) {
            break;
          }
          if (inflows.At(nc, nr) != 1 || links.At(nc, nr) != 0) break;
          column = nc;
          row = nr;
          RETURN_IF_FAILED(CheckCancelEvery(counted));
        }
      }
    }
    return S_OK;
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
  // Each cell's byte holds its direction's step and these marks.
  static constexpr uint8_t kStep = 0x0f;
  static constexpr uint8_t kPourPoint = 0x10;
  static constexpr uint8_t kSettled = 0x20;

  // The pour points' values in `basins`, over no data, and their marks in `cells`.
  HRESULT ReadPourPoints(TaskGrid<uint8_t>& cells, TaskGrid<double>& basins) const {
    const CellGrid& grid = basins.Grid();
    if (NamesRaster(kInPourPointRasterOrFeatures)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInPourPointRasterOrFeatures, path));
      return ReadInBands(path, grid, [&](const Cells& rows, int64_t first) {
        for (size_t i = 0; i < rows.bands[0].size(); ++i) {
          basins[first + i] = rows.bands[0][i];
          if (!IsNoData(rows.bands[0][i])) cells[first + i] |= kPourPoint;
        }
        return S_OK;
      });
    }
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(kInPourPointRasterOrFeatures, features));
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, Text(kPourPointField), grid.extent.spatial_reference, shapes));
    double number = 1;
    for (const ValueShape& shape : shapes) {
      const Envelope at = shape.shape.Extent();
      int c = 0;
      int r = 0;
      const double value = Has(kPourPointField) ? shape.value : number;
      ++number;
      if (!grid.Locate({(at.xmin + at.xmax) / 2, (at.ymin + at.ymax) / 2}, c, r)) continue;
      basins.At(c, r) = value;
      if (IsNoData(value)) {
        cells.At(c, r) &= ~kPourPoint;
      } else {
        cells.At(c, r) |= kPourPoint;
      }
    }
    return S_OK;
  }

  HRESULT Compute() override {
    FileSystemPath direction_path;
    RETURN_IF_FAILED(RasterInput(kInputFlowDirectionRaster, direction_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(direction_path, grid));
    GridPlace place;
    RETURN_IF_FAILED(PlaceFor(grid, place));
    TaskGrid<uint8_t> cells;
    RETURN_IF_FAILED(cells.Create(grid, kNoWayDown, place));
    RETURN_IF_FAILED(ReadInBands(direction_path, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) cells[first + i] = DirectionStep(rows.bands[0][i]);
      return S_OK;
    }));
    TaskGrid<double> basins;
    RETURN_IF_FAILED(basins.Create(grid, kNoData, place));
    RETURN_IF_FAILED(ReadPourPoints(cells, basins));
    RETURN_IF_FAILED(Gather(cells, basins));
    return WriteGridOutput(kOutputName, kOutputRaster, basins, PixelType::kS32, [](double value) { return value; });
  }

  // Each cell takes the value of the first pour point on its way down; cells already settled end the way early. The
  // way is walked twice, to find its value and then to give it, so that it is not held.
  HRESULT Gather(TaskGrid<uint8_t>& cells, TaskGrid<double>& basins) const {
    const CellGrid& grid = basins.Grid();
    int64_t counted = 0;
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        int64_t steps = 0;
        int column = c;
        int row = r;
        double value = kNoData;
        while (true) {
          const uint8_t cell = cells.At(column, row);
          if (cell & kPourPoint) {
            value = basins.At(column, row);
            break;
          }
          if (cell & kSettled) {
            value = basins.At(column, row);
            break;
          }
          cells.At(column, row) |= kSettled;  // Also ends a way that runs in a circle.
          ++steps;
          RETURN_IF_FAILED(CheckCancelEvery(counted));
          int nc = 0;
          int nr = 0;
          if (!Downstream(cell & kStep, grid, column, row, nc, nr)) break;
          column = nc;
          row = nr;
        }
        column = c;
        row = r;
        for (int64_t step = 0; step < steps; ++step) {
          basins.At(column, row) = value;
          Downstream(cells.At(column, row) & kStep, grid, column, row, column, row);
        }
      }
    }
    return S_OK;
  }
};

const StockToolRegistration<FlowDirection> flow_direction;
const StockToolRegistration<StreamLink> stream_link;
const StockToolRegistration<Watershed> watershed;

}  // namespace
}  // namespace zandrel
