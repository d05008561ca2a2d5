/*
 * Runs two raster analyses: how many observers see each cell of a surface, and the least
 * accumulated cost of reaching each cell from a set of sources. Each tool declares its parameters
 * by position and works in Compute, which settles one grid, asks PlaceFor where whole grids of
 * that size are kept, and reads its rasters onto that grid, so that one cell index means the same
 * place in them all. The viewshed adds up one view per observer, in memory or through scratch
 * files. The distance tool fills the costs first, then seeds a queue with the sources and searches
 * until the queue is empty.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <queue>

#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/raster/raster_algorithms.h"
#include "platform/stocktools/raster/raster_task.h"
#include "platform/stocktools/raster/value_shapes.h"

namespace zandrel {
namespace {

// NaN compares false with everything, itself included, so cells are tested with IsNoData before
// any comparison that matters.
constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();

// How many observers see each cell of a surface: 0 where none does.
class CreateViewshed final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "CreateViewshed";

  // Each number is the parameter's place in the list that the constructor passes on, counted from
  // 0: kTargetHeight is 5 and stands sixth there. Moving one means moving the other, or the run
  // fails.
  static constexpr ParameterPosition kInputElevationSurface{0, "inputElevationSurface"};
  static constexpr ParameterPosition kInputObserverFeatures{1, "inputObserverFeatures"};
  static constexpr ParameterPosition kOutputName{2, "outputName"};
  static constexpr ParameterPosition kAboveGroundLevelOutputName{3, "aboveGroundLevelOutputName"};
  static constexpr ParameterPosition kObserverHeight{4, "observerHeight"};
  static constexpr ParameterPosition kTargetHeight{5, "targetHeight"};
  static constexpr ParameterPosition kContext{6, "context"};
  static constexpr ParameterPosition kOutputRaster{7, "outputRaster"};

  // The order here has to follow the numbers of the positions above. An entry without a Use is
  // optional.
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
  // Turns down what it cannot give before reading anything, then brings surface and observers onto
  // one grid and counts views either in memory or, for a large grid, through CountInFiles. Both
  // ways give a count per cell, with no data where the surface has none.
  HRESULT Compute() override {
    if (Has(kAboveGroundLevelOutputName)) {
      return Fail(E_NOTIMPL,
                  "CreateViewshed gives no above ground level raster; leave aboveGroundLevelOutputName out.");
    }
    FileSystemPath surface_path;
    RETURN_IF_FAILED(RasterInput(kInputElevationSurface, surface_path));
    CellGrid grid;
    RETURN_IF_FAILED(GridOf(surface_path, grid));
    TaskFeatures observers;
    RETURN_IF_FAILED(FeatureInput(kInputObserverFeatures, observers));
    std::vector<ValueShape> points;
    // The shapes are asked for in the grid's spatial reference, because their coordinates are
    // handed to ComputeViewshed as places on the surface.
    RETURN_IF_FAILED(ReadShapes(observers, "", grid.extent.spatial_reference, points));
    // Without this the result would be zeros everywhere, even in the holes of the surface, since
    // the loop over the observers is what marks them.
    if (points.empty()) return Fail(E_INVALIDARG, "The inputObserverFeatures hold no observer.");
    Sight sight;
    RETURN_IF_FAILED(Number(kObserverHeight, 1, sight.observer_height));
    RETURN_IF_FAILED(Number(kTargetHeight, 0, sight.target_height));
    GridPlace place;
    RETURN_IF_FAILED(PlaceFor(grid, place));
    // Has to come before ReadCells, which would bring the whole surface into memory.
    if (place.in_files) return CountInFiles(surface_path, grid, points, sight, place);
    Cells surface;
    RETURN_IF_FAILED(ReadCells(surface_path, grid, surface));
    Cells seen = Cells::Filled(grid, 1, 0);
    for (const ValueShape& point : points) {
      // ComputeViewshed is handed no cancel, so the looks for one fall between observers.
      RETURN_IF_FAILED(CheckCancel());
      // A point's extent has no size, so its lower corner is the point itself.
      const Envelope at = point.shape.Extent();
      Cells visible;
      RETURN_IF_FAILED(
          ComputeViewshed(surface, {at.xmin, at.ymin}, sight.observer_height, sight.target_height, visible));
      for (size_t i = 0; i < visible.bands[0].size(); ++i) {
        // The surface decides what is no data, not the view. Marking the cell again for each
        // further observer changes nothing, and the count is never added to a NaN.
        if (IsNoData(surface.bands[0][i])) {
          seen.bands[0][i] = kNoData;
        } else if (visible.bands[0][i] > 0) {
          seen.bands[0][i] += 1;
        }
      }
    }
    return WriteRasterOutput(kOutputName, kOutputRaster, seen, PixelType::kS16);
  }

  struct Sight {
    double observer_height = 1;
    double target_height = 0;
  };

  // The same over a surface too large to hold: it is copied, as the views read it, into a file of the scratch
  // folder, each view is written into another and read a band of rows at a time, and the counts are kept in a grid
  // of files.
  HRESULT CountInFiles(const FileSystemPath& surface_path, const CellGrid& grid, const std::vector<ValueShape>& points,
                       const Sight& sight, const GridPlace& place) {
    TempFolder folder;
    // The scratch folder has to be there before a folder of this run's own can be made inside it.
    RETURN_IF_FAILED(place.folder.CreateDirectories());
    RETURN_IF_FAILED(folder.Create(place.folder, "viewshed-"));
    // -1 where the surface has no data.
    TaskGrid<int32_t> seen;
    // Created before the surface is read, because the copying below also marks the holes in it.
    RETURN_IF_FAILED(seen.Create(grid, 0, place));
    const FileSystemPath surface = folder.Path() / "surface.tif";
    RasterWriter writer;
    // Doubles keep the heights as they were read, so that the views work from the same values as
    // they do in memory.
    RETURN_IF_FAILED(writer.Create(surface, grid, 1, PixelType::kF64, kSurfaceNoData, RasterLayout::kUncompressed));
    RETURN_IF_FAILED(ReadInBands(surface_path, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) {
        if (IsNoData(rows.bands[0][i])) seen[first + i] = -1;
      }
      // Bands are whole rows, so the index of the first cell divides evenly by the width: in a
      // grid 1000 wide, cell 3000 starts row 3.
      return writer.WriteRows(0, static_cast<int>(first / grid.width), rows.grid.height, rows.bands[0].data());
    }));
    // The copy has to be finished before ComputeViewshed opens it by its path.
    RETURN_IF_FAILED(writer.Commit());
    const FileSystemPath view = folder.Path() / "view.tif";
    for (const ValueShape& point : points) {
      RETURN_IF_FAILED(CheckCancel());
      const Envelope at = point.shape.Extent();
      RETURN_IF_FAILED(ComputeViewshed(surface, {at.xmin, at.ymin}, sight.observer_height, sight.target_height, view));
      RETURN_IF_FAILED(ReadInBands(view, grid, [&](const Cells& rows, int64_t first) {
        for (size_t i = 0; i < rows.bands[0].size(); ++i) {
          // The first test keeps a hole at -1; counting up from there would turn it into a cell
          // that nobody sees.
          if (seen[first + i] >= 0 && rows.bands[0][i] > 0) ++seen[first + i];
        }
        return S_OK;
      }));
      // Every observer's view goes to the same path, so the last one is cleared away first, and no
      // more than one view takes up disk space at a time.
      RETURN_IF_FAILED(view.Delete());
    }
    // The marker turns back into NaN here, so that the output has no data in the same cells as the
    // one computed in memory.
    return WriteGridOutput(kOutputName, kOutputRaster, seen, PixelType::kS16,
                           [](int32_t count) { return count < 0 ? kNoData : count; });
  }

  // What the views take for a cell without data, as the surface held in memory has it.
  static constexpr double kSurfaceNoData = -3.4028234663852886e38;
};

// The least accumulated cost of reaching each cell from the nearest source over its eight neighbours: the distance of
// each step, in three dimensions over a surface, times the mean cost of the two cells. Barriers are not crossed.
class DistanceAccumulation final : public RasterTaskTool {
 public:
  static constexpr std::string_view kName = "DistanceAccumulation";

  // These follow the same rule as in CreateViewshed: the number is the place in the constructor's
  // list.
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
  // Set only when outputBackDirectionRasterName is given.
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
  // The cells of a raster input, or of features burnt into the grid, a band of rows at a time.
  HRESULT ReadCellsOrShapes(ParameterPosition name, const CellGrid& grid,
                            const std::function<HRESULT(const Cells& rows, int64_t first_cell)>& take) const {
    // Either way `take` gets whole rows from the top and the grid index of their first cell, so
    // callers need not know which kind of input it was.
    if (NamesRaster(name)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(name, path));
      return ReadInBands(path, grid, take);
    }
    TaskFeatures features;
    RETURN_IF_FAILED(FeatureInput(name, features));
    std::vector<ValueShape> shapes;
    RETURN_IF_FAILED(ReadShapes(features, "", grid.extent.spatial_reference, shapes));
    return ForEachRowBlock(
        grid, settings_.cells_per_block, [&] { return CheckCancel(); },
        [&](const CellGrid& rows, int first_row) {
          Cells cells;
          RETURN_IF_FAILED(BurnShapes(shapes, rows, cells));
          // Widened before multiplying: row 50,000 of a grid 50,000 wide starts at cell
          // 2,500,000,000, which is past the range of a 32-bit int.
          return take(cells, static_cast<int64_t>(first_row) * grid.width);
        });
  }

  // The first raster found, in the order cost, surface, sources, gives the grid, and the other
  // inputs are brought onto it. When none of them is a raster, the grid is laid over the source
  // features. Barriers have no say in it.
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

  // Each cell's cost, or no data where the way is closed: by a barrier, a cost that is missing or below 0, or a hole
  // in the surface. The surface's heights go into `surface` when it is given.
  HRESULT ReadCosts(const CellGrid& grid, const GridPlace& place, TiledGrid<double>& cost,
                    TiledGrid<double>& surface) const {
    // A cost of 1 everywhere makes the accumulated cost plain distance when no cost raster is
    // given.
    RETURN_IF_FAILED(cost.Create(grid, 1, place, settings_.memory_cells));
    if (Has(kInputCostRaster)) {
      FileSystemPath path;
      RETURN_IF_FAILED(RasterInput(kInputCostRaster, path));
      RETURN_IF_FAILED(ReadInBands(path, grid, [&](const Cells& rows, int64_t first) {
        for (size_t i = 0; i < rows.bands[0].size(); ++i) {
          const double c = rows.bands[0][i];
          // A cost of 0 is kept and makes for free travel. Costs below 0 have to go, because the
          // search relies on totals that never fall along a path.
          cost.Set(first + static_cast<int64_t>(i), !IsNoData(c) && c >= 0 ? c : kNoData);
        }
        return S_OK;
      }));
    }
    // Comes after the cost raster, whose pass sets every cell and would open the closed ones
    // again.
    if (Has(kInputBarrierRasterOrFeatures)) {
      RETURN_IF_FAILED(ReadCellsOrShapes(kInputBarrierRasterOrFeatures, grid, [&](const Cells& rows, int64_t first) {
        for (size_t i = 0; i < rows.bands[0].size(); ++i) {
          const double barrier = rows.bands[0][i];
          // A barrier raster closes cells by value: 0 and no data both leave the way open.
          if (!IsNoData(barrier) && barrier != 0) cost.Set(first + static_cast<int64_t>(i), kNoData);
        }
        return S_OK;
      }));
    }
    // `surface` stays without cells here, which Search::Height takes to mean flat ground.
    if (!Has(kInputSurfaceRaster)) return S_OK;
    RETURN_IF_FAILED(surface.Create(grid, 0, place, settings_.memory_cells));
    FileSystemPath path;
    RETURN_IF_FAILED(RasterInput(kInputSurfaceRaster, path));
    return ReadInBands(path, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) {
        surface.Set(first + static_cast<int64_t>(i), rows.bands[0][i]);
        // Closing the holes also keeps NaN heights out of the search, which reads the height of
        // open cells only.
        if (IsNoData(rows.bands[0][i])) cost.Set(first + static_cast<int64_t>(i), kNoData);
      }
      return S_OK;
    });
  }

  HRESULT Compute() override {
    // Named and refused, so that a caller does not get a result that quietly left them out.
    for (const ParameterPosition unbuilt : {kInputVerticalRaster, kInputHorizontalRaster,
                                            kOutputSourceDirectionRasterName, kOutputSourceLocationRasterName}) {
      if (Has(unbuilt)) return Fail(E_NOTIMPL, "DistanceAccumulation does not take {} here.", unbuilt.name);
    }
    CellGrid grid;
    RETURN_IF_FAILED(AnalysisGrid(grid));
    GridPlace place;
    RETURN_IF_FAILED(PlaceFor(grid, place));
    Search search;
    // Must come before the sources are read, since Start looks up the cost to turn away sources on
    // closed cells.
    RETURN_IF_FAILED(ReadCosts(grid, place, search.cost, search.surface));
    // NaN stands for not reached yet. Cells that the search never gets to keep it and come out as
    // no data.
    RETURN_IF_FAILED(search.accumulated.Create(grid, kNoData, place, settings_.memory_cells));
    RETURN_IF_FAILED(search.back.Create(grid, kNoBack, place, settings_.memory_cells));
    RETURN_IF_FAILED(ReadCellsOrShapes(kInputSourceRasterOrFeatures, grid, [&](const Cells& rows, int64_t first) {
      for (size_t i = 0; i < rows.bands[0].size(); ++i) {
        // Any value makes a source, 0 included, unlike in a barrier raster.
        if (!IsNoData(rows.bands[0][i])) search.Start(first + static_cast<int64_t>(i));
      }
      return S_OK;
    }));
    RETURN_IF_FAILED(Accumulate(search));
    RETURN_IF_FAILED(WriteGridOutput(kOutputDistanceAccumulationRasterName, kOutputDistanceAccumulationRaster,
                                     search.accumulated, PixelType::kF32, [](double value) { return value; }));
    if (Has(kOutputBackDirectionRasterName)) {
      RETURN_IF_FAILED(
          WriteGridOutput(kOutputBackDirectionRasterName, kOutputBackDirectionRaster, search.back, PixelType::kU8,
                          [](uint8_t code) { return code == kNoBack ? kNoData : static_cast<double>(code); }));
    }
    return S_OK;
  }

  // Where no cell was reached from.
  static constexpr uint8_t kNoBack = 255;

  // Dijkstra's search from every source at once. `back` points from each cell to the one that it was reached from,
  // in the codes of a flow direction; a source has 0.
  struct Step {
    double cost;
    int64_t index;
    // Together with std::greater this puts the cheapest step on top; a priority_queue would
    // otherwise give the dearest first.
    bool operator>(const Step& other) const { return cost > other.cost; }
  };
  // Its grids are tiled: the search reaches out from its sources, and works near its edge.
  struct Search {
    // NaN where the way is closed.
    TiledGrid<double> cost;
    TiledGrid<double> surface;  // Without cells when no surface is given.
    // The best total found so far, which is final once the cell's cheapest step is taken from the
    // queue.
    TiledGrid<double> accumulated;
    TiledGrid<uint8_t> back;
    // May hold a cell several times, once for each time its total was lowered.
    std::priority_queue<Step, std::vector<Step>, std::greater<>> queue;

    // With no surface every height is 0, so steps have no rise and lengths are flat.
    double Height(int column, int row) { return surface.Grid().width > 0 ? surface.Get(column, row) : 0; }
    // Makes an open cell a source: cost 0, back code 0, and a first step in the queue. A source on
    // a closed cell is dropped without an error.
    void Start(int64_t index) {
      if (IsNoData(cost.Get(index))) return;
      accumulated.Set(index, 0);
      back.Set(index, 0);
      queue.push({0, index});
    }
  };

  // Takes the cheapest step in turn and tries to lower the totals of the cell's eight neighbours,
  // queueing each one that it lowers. It needs costs of at least 0 and the sources already
  // started; with none started it returns at once and no cell is reached.
  HRESULT Accumulate(Search& search) const {
    const CellGrid& grid = search.cost.Grid();
    const int width = grid.width;
    // Column step, row step, and the code that the reached cell gets, which points the opposite
    // way. A step one column to the right stores 16, the code for left, and a step to the left
    // stores 1, the code for right. Rows count downwards.
    constexpr int kOffsets[8][3] = {{1, 0, 16}, {1, 1, 32},  {0, 1, 64}, {-1, 1, 128},
                                    {-1, 0, 1}, {-1, -1, 2}, {0, -1, 4}, {1, -1, 8}};
    int64_t counted = 0;
    while (!search.queue.empty()) {
      RETURN_IF_FAILED(CheckCancelEvery(counted));
      const Step step = search.queue.top();
      search.queue.pop();
      const int column = static_cast<int>(step.index % width);
      const int row = static_cast<int>(step.index / width);
      // Queued steps are not removed when a cheaper way turns up, so outdated ones are skipped
      // here. A cell queued at 30 and later at 25 is worked through at 25; when the 30 comes up,
      // it is above the stored 25 and is passed over.
      if (step.cost > search.accumulated.Get(column, row)) continue;
      const double here_cost = search.cost.Get(column, row);
      const double here_height = search.Height(column, row);
      for (const auto& [dc, dr, code_back] : kOffsets) {
        const int c = column + dc;
        const int r = row + dr;
        // Without the test on the column, a step off the right edge would land in the next row
        // once turned into an index.
        if (c < 0 || r < 0 || c >= width || r >= grid.height) continue;
        const double next_cost = search.cost.Get(c, r);
        if (IsNoData(next_cost)) continue;
        const double dz = search.Height(c, r) - here_height;
        // Cell sizes and heights are combined as they are, so the length is only meaningful when
        // both are in the same unit.
        const double distance =
            std::sqrt(std::pow(dc * grid.CellWidth(), 2) + std::pow(dr * grid.CellHeight(), 2) + dz * dz);
        // Half of the step is paid at each cell's cost. Between cells 4 apart with a rise of 3 the
        // distance is 5; with costs 2 and 4 the mean is 3, and the step adds 15.
        const double total = step.cost + distance * (here_cost + next_cost) / 2;
        const double known = search.accumulated.Get(c, r);
        // NaN needs its own test, as `total < known` is false for it. The strict comparison lets a
        // tie keep the first way found, and stops cells of cost 0 from queueing each other
        // forever.
        if (IsNoData(known) || total < known) {
          search.accumulated.Set(c, r, total);
          search.back.Set(c, r, static_cast<uint8_t>(code_back));
          search.queue.push({total, static_cast<int64_t>(r) * width + c});
        }
      }
    }
    return S_OK;
  }
};

// The classes are local to this file, so it is through these objects that the rest of the program
// can get at them.
const StockToolRegistration<CreateViewshed> create_viewshed;
const StockToolRegistration<DistanceAccumulation> distance_accumulation;

}  // namespace
}  // namespace zandrel
