#include <cmath>
#include <limits>
#include <queue>

#include "platform/framework/text/text.h"
#include "platform/raster/raster_algorithms.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/value_shapes.h"

namespace zandrel {
namespace {

constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();

// How many observers see each cell of a surface: 0 where none does.
class CreateViewshed final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "CreateViewshed";

  static constexpr ParameterPosition kInputElevationSurface{0, "inputElevationSurface"};
  static constexpr ParameterPosition kInputObserverFeatures{1, "inputObserverFeatures"};
  static constexpr ParameterPosition kOutputName{2, "outputName"};
  static constexpr ParameterPosition kAboveGroundLevelOutputName{3, "aboveGroundLevelOutputName"};
  static constexpr ParameterPosition kObserverHeight{4, "observerHeight"};
  static constexpr ParameterPosition kTargetHeight{5, "targetHeight"};
  static constexpr ParameterPosition kContext{6, "context"};
  static constexpr ParameterPosition kOutputRaster{7, "outputRaster"};

  CreateViewshed()
      : RasterTaskTool(kName, "The cells of a surface that observers see",
                       {{kInputElevationSurface, Use::kRequired},
                        {kInputObserverFeatures, Use::kRequired},
                        {kOutputName, Use::kRequired},
                        {kAboveGroundLevelOutputName},
                        {kObserverHeight},
                        {kTargetHeight},
                        {kContext},
                        {kOutputRaster, Use::kOutput}}) {}

 private:
  HRESULT Compute() override {
    if (Has(kAboveGroundLevelOutputName)) {
      return Fail(E_NOTIMPL,
                  "CreateViewshed gives no above ground level raster; leave aboveGroundLevelOutputName out.");
    }
    FileSystemPath surface_path;
    RETURN_IF_FAILED(RasterInput(kInputElevationSurface, surface_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(surface_path, grid));
    Cells surface;
    RETURN_IF_FAILED(ReadCells(surface_path, grid, surface));
    TaskFeatures observers;
    RETURN_IF_FAILED(FeatureInput(kInputObserverFeatures, observers));
    std::vector<ValueShape> points;
    RETURN_IF_FAILED(ReadShapes(observers, "", grid.extent.spatial_reference, points));
    if (points.empty()) return Fail(E_INVALIDARG, "The inputObserverFeatures hold no observer.");
    double observer_height = 1;
    double target_height = 0;
    RETURN_IF_FAILED(Number(kObserverHeight, 1, observer_height));
    RETURN_IF_FAILED(Number(kTargetHeight, 0, target_height));
    Cells seen = Cells::Filled(grid, 1, 0);
    for (const ValueShape& point : points) {
      RETURN_IF_FAILED(CheckTrackCancel(cancel_, *messages_));
      const Envelope at = point.shape.Extent();
      Cells visible;
      RETURN_IF_FAILED(ComputeViewshed(surface, {at.xmin, at.ymin}, observer_height, target_height, visible));
      for (size_t i = 0; i < visible.bands[0].size(); ++i) {
        if (IsNoData(surface.bands[0][i])) {
          seen.bands[0][i] = kNoData;
        } else if (visible.bands[0][i] > 0) {
          seen.bands[0][i] += 1;
        }
      }
    }
    return WriteRasterOutput(kOutputName, kOutputRaster, seen, PixelType::kS16);
  }
};

// The least accumulated cost of reaching each cell from the nearest source over its eight neighbours: the distance of
// each step, in three dimensions over a surface, times the mean cost of the two cells. Barriers are not crossed.
class DistanceAccumulation final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "DistanceAccumulation";

  static constexpr ParameterPosition kInputSourceRasterOrFeatures{0, "inputSourceRasterOrFeatures"};
  static constexpr ParameterPosition kInputBarrierRasterOrFeatures{1, "inputBarrierRasterOrFeatures"};
  static constexpr ParameterPosition kInputSurfaceRaster{2, "inputSurfaceRaster"};
  static constexpr ParameterPosition kInputCostRaster{3, "inputCostRaster"};
  static constexpr ParameterPosition kInputVerticalRaster{4, "inputVerticalRaster"};
  static constexpr ParameterPosition kInputHorizontalRaster{5, "inputHorizontalRaster"};
  static constexpr ParameterPosition kOutputDistanceAccumulationRasterName{6, "outputDistanceAccumulationRasterName"};
  static constexpr ParameterPosition kOutputBackDirectionRasterName{7, "outputBackDirectionRasterName"};
  static constexpr ParameterPosition kOutputSourceDirectionRasterName{8, "outputSourceDirectionRasterName"};
  static constexpr ParameterPosition kOutputSourceLocationRasterName{9, "outputSourceLocationRasterName"};
  static constexpr ParameterPosition kContext{10, "context"};
  static constexpr ParameterPosition kOutputDistanceAccumulationRaster{11, "outputDistanceAccumulationRaster"};
  static constexpr ParameterPosition kOutputBackDirectionRaster{12, "outputBackDirectionRaster"};

  DistanceAccumulation()
      : RasterTaskTool(kName, "Accumulated cost of distance from sources",
                       {{kInputSourceRasterOrFeatures, Use::kRequired},
                        {kInputBarrierRasterOrFeatures},
                        {kInputSurfaceRaster},
                        {kInputCostRaster},
                        {kInputVerticalRaster},
                        {kInputHorizontalRaster},
                        {kOutputDistanceAccumulationRasterName, Use::kRequired},
                        {kOutputBackDirectionRasterName},
                        {kOutputSourceDirectionRasterName},
                        {kOutputSourceLocationRasterName},
                        {kContext},
                        {kOutputDistanceAccumulationRaster, Use::kOutput},
                        {kOutputBackDirectionRaster, Use::kOutput}}) {}

 private:
  HRESULT ReadCellsOrShapes(ParameterPosition name, const CellGrid& grid, Cells& cells) const {
    if (NamesRaster(name)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(name, path));
      return ReadCells(path, grid, cells);
    }
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(name, features));
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, "", grid.extent.spatial_reference, shapes));
    return BurnShapes(shapes, grid, cells);
  }

  HRESULT AnalysisGrid(CellGrid& grid) const {
    for (const ParameterPosition name : {kInputCostRaster, kInputSurfaceRaster, kInputSourceRasterOrFeatures}) {
      if (Has(name) && NamesRaster(name)) {
        FileSystemPath path;
        RETURN_IF_FAILED(RasterInput(name, path));
        return GridOf(path, grid);
      }
    }
    TaskFeatures sources;
    RETURN_IF_FAILED(FeatureInput(kInputSourceRasterOrFeatures, sources));
    return GridOver(sources, std::nullopt, grid);
  }

  HRESULT Compute() override {
    for (const ParameterPosition unbuilt : {kInputVerticalRaster, kInputHorizontalRaster,
                                            kOutputSourceDirectionRasterName, kOutputSourceLocationRasterName}) {
      if (Has(unbuilt)) return Fail(E_NOTIMPL, "DistanceAccumulation does not take {} here.", unbuilt.name);
    }
    CellGrid grid;
    RETURN_IF_FAILED(AnalysisGrid(grid));
    Cells sources;
    RETURN_IF_FAILED(ReadCellsOrShapes(kInputSourceRasterOrFeatures, grid, sources));
    Cells barriers = Cells::Filled(grid, 1, kNoData);
    if (Has(kInputBarrierRasterOrFeatures)) {
      RETURN_IF_FAILED(ReadCellsOrShapes(kInputBarrierRasterOrFeatures, grid, barriers));
    }
    Cells cost = Cells::Filled(grid, 1, 1);
    if (Has(kInputCostRaster)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInputCostRaster, path));
      RETURN_IF_FAILED(ReadCells(path, grid, cost));
    }
    Cells surface = Cells::Filled(grid, 1, 0);
    if (Has(kInputSurfaceRaster)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInputSurfaceRaster, path));
      RETURN_IF_FAILED(ReadCells(path, grid, surface));
    }
    Cells accumulated = Cells::Filled(grid, 1, kNoData);
    Cells back = Cells::Filled(grid, 1, kNoData);
    Accumulate(sources, barriers, cost, surface, accumulated, back);
    RETURN_IF_FAILED(WriteRasterOutput(kOutputDistanceAccumulationRasterName, kOutputDistanceAccumulationRaster,
                                       accumulated, PixelType::kF32));
    if (Has(kOutputBackDirectionRasterName)) {
      RETURN_IF_FAILED(
          WriteRasterOutput(kOutputBackDirectionRasterName, kOutputBackDirectionRaster, back, PixelType::kU8));
    }
    return S_OK;
  }

  // Dijkstra's search from every source at once. `back` points from each cell to the one that it was reached from,
  // in the codes of a flow direction; a source has 0.
  static void Accumulate(const Cells& sources, const Cells& barriers, const Cells& cost, const Cells& surface,
                         Cells& accumulated, Cells& back) {
    const CellGrid& grid = sources.grid;
    const int width = grid.width;
    struct Step {
      double cost;
      int index;
      bool operator>(const Step& other) const { return cost > other.cost; }
    };
    std::priority_queue<Step, std::vector<Step>, std::greater<>> queue;
    const auto passable = [&](int index) {
      const double barrier = barriers.bands[0][index];
      const double c = cost.bands[0][index];
      return (IsNoData(barrier) || barrier == 0) && !IsNoData(c) && c >= 0 && !IsNoData(surface.bands[0][index]);
    };
    for (int index = 0; index < static_cast<int>(grid.CellCount()); ++index) {
      if (!IsNoData(sources.bands[0][index]) && passable(index)) {
        accumulated.bands[0][index] = 0;
        back.bands[0][index] = 0;
        queue.push({0, index});
      }
    }
    constexpr int kOffsets[8][3] = {{1, 0, 16}, {1, 1, 32},  {0, 1, 64}, {-1, 1, 128},
                                    {-1, 0, 1}, {-1, -1, 2}, {0, -1, 4}, {1, -1, 8}};
    while (!queue.empty()) {
      const Step step = queue.top();
      queue.pop();
      if (step.cost > accumulated.bands[0][step.index]) continue;
      const int column = step.index % width;
      const int row = step.index / width;
      for (const auto& [dc, dr, code_back] : kOffsets) {
        const int c = column + dc;
        const int r = row + dr;
        if (c < 0 || r < 0 || c >= width || r >= grid.height) continue;
        const int next = r * width + c;
        if (!passable(next)) continue;
        const double dz = surface.bands[0][next] - surface.bands[0][step.index];
        const double distance =
            std::sqrt(std::pow(dc * grid.CellWidth(), 2) + std::pow(dr * grid.CellHeight(), 2) + dz * dz);
        const double total = step.cost + distance * (cost.bands[0][step.index] + cost.bands[0][next]) / 2;
        const double known = accumulated.bands[0][next];
        if (IsNoData(known) || total < known) {
          accumulated.bands[0][next] = total;
          back.bands[0][next] = code_back;
          queue.push({total, next});
        }
      }
    }
  }
};

const StockToolRegistration<CreateViewshed> create_viewshed;
const StockToolRegistration<DistanceAccumulation> distance_accumulation;

}  // namespace
}  // namespace zandrel
