#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"
#include "platform/raster/raster_cells.h"
#include "platform/stocktools/raster/row_blocks.h"
#include "platform/stocktools/raster/task_features.h"
#include "platform/stocktools/raster/task_grid.h"
#include "platform/stocktools/stock_tool.h"

// What the raster analysis tools share: a parameter list of positions, their inputs read from the values that a task
// gives, the grid of the analysis, and their outputs, which are files in the output workspace.
namespace zandrel {

// A task that works through cells one by one looks for a cancel once in so many.
inline constexpr int64_t kCellsBetweenCancelLooks = int64_t{1} << 20;

// The settings of one run: the environment's cell size, output spatial reference and extent, over which the task's
// `context` ({"cellSize", "outSR", "extent"}) wins, the size of the bands of rows that it works in, and the size of
// the largest grid that it holds whole in memory.
struct AnalysisSettings {
  std::optional<double> cell_size;
  SpatialReference output_reference;
  std::optional<Envelope> extent;
  int64_t cells_per_block = kCellsPerBlock;
  int64_t memory_cells = kMemoryGridCells;
};

// Every tool reads its values by the positions that it declares (`Text(kOutputName)`), so that a name that is not
// declared does not build; a position that reads another place than its declaration's fails the run.
class RasterTaskTool : public StockTool {
 protected:
  enum class Use { kRequired, kOptional, kOutput };
  struct Declared {
    ParameterPosition at;
    Use use = Use::kOptional;
  };

  RasterTaskTool(std::string_view name, std::string_view purpose, std::vector<Declared> parameters)
      : StockTool(name, purpose), declared_(std::move(parameters)) {}

  // The tool's work, with `values_`, `env_`, `messages_` and `settings_` set.
  virtual HRESULT Compute() = 0;

  std::string Text(ParameterPosition at) const;
  bool Has(ParameterPosition at) const { return !Text(at).empty(); }
  // A value given as JSON text, or as a plain text (a JSON string).
  JsonValue Json(ParameterPosition at) const;
  HRESULT Number(ParameterPosition at, double fallback, double& number) const;
  bool Flag(ParameterPosition at, bool fallback) const;

  // A raster that a dataset value names: a path, or {"url" or "uri" or "path"}. A missing one is E_INVALIDARG with
  // the parameter's name.
  HRESULT RasterInput(ParameterPosition at, FileSystemPath& raster) const;
  HRESULT RasterInputs(ParameterPosition at, std::vector<FileSystemPath>& rasters) const;
  // When the value names an image service, by its URL or as {"url", "serviceToken"}: the service's cells, read into a
  // new file of the run, in `copy`. Otherwise `copy` is left empty.
  HRESULT ServiceRasterCopy(const JsonValue& value, FileSystemPath& copy) const;
  HRESULT FeatureInput(ParameterPosition at, TaskFeatures& features) const;
  // Whether the value names a raster, rather than features.
  bool NamesRaster(ParameterPosition at) const;

  // The grid of the analysis for an input raster: its own, or at the cell size, over the extent and in the spatial
  // reference of the settings.
  HRESULT GridOf(const FileSystemPath& raster, CellGrid& grid) const;
  // The grid over features: the settings' extent or the features', at the settings' cell size, else `cell_size`, else
  // 1/250 of the extent's longer side.
  HRESULT GridOver(const TaskFeatures& features, std::optional<double> cell_size, CellGrid& grid) const;

  // The file that the plain name in `name_parameter` gives in the output workspace ("<name>.tif"), which must not
  // exist yet, unless outputs may be overwritten. One that exists is left as it is: the writer of the output replaces
  // it once the new one is whole.
  HRESULT OutputPath(ParameterPosition name_parameter, std::string_view extension, FileSystemPath& path) const;
  // Writes the cells and sets the output parameter to the file's path.
  HRESULT WriteRasterOutput(ParameterPosition name_parameter, ParameterPosition output, const Cells& cells,
                            PixelType type);
  // The same for a raster that `write` writes at the path that it is given. An output that is overwritten stays as
  // it was until the new one is whole.
  HRESULT WriteRasterOutput(ParameterPosition name_parameter, ParameterPosition output,
                            const std::function<HRESULT(const FileSystemPath&)>& write);
  // A raster of one band over `grid`, which `compute` gives a band of rows at a time, with a cancel looked for before
  // each; written as WriteRasterOutput writes it.
  using ComputeRows = std::function<HRESULT(const CellGrid& rows, Cells& cells)>;
  HRESULT WriteRasterInBlocks(ParameterPosition name_parameter, ParameterPosition output, const CellGrid& grid,
                              PixelType type, const ComputeRows& compute);
  // The same for a raster whose cells a task holds: `fill` gives the values of `values.size()` cells from the one at
  // `first_cell`, row after row.
  using FillCells = std::function<void(int64_t first_cell, std::span<double> values)>;
  HRESULT WriteRasterFromCells(ParameterPosition name_parameter, ParameterPosition output, const CellGrid& grid,
                               PixelType type, const FillCells& fill);
  template <class Grid, class ToValue>
  HRESULT WriteGridOutput(ParameterPosition name_parameter, ParameterPosition output, const Grid& cells, PixelType type,
                          ToValue to_value) {
    return WriteRasterFromCells(name_parameter, output, cells.Grid(), type,
                                [&](int64_t first_cell, std::span<double> values) {
                                  for (size_t i = 0; i < values.size(); ++i)
                                    values[i] = to_value(cells[first_cell + i]);
                                });
  }
  // The raster on `grid`, read a band of rows at a time with a cancel looked for before each; `take` gets each band
  // and the index of its first cell in the grid.
  HRESULT ReadInBands(const FileSystemPath& raster, const CellGrid& grid,
                      const std::function<HRESULT(const Cells& rows, int64_t first_cell)>& take) const;
  // Fails with the framework's cancel once the run is cancelled.
  HRESULT CheckCancel() const;
  // CheckCancel once `cells` more cells have been worked through since the last look, counting from `counted`.
  HRESULT CheckCancelEvery(int64_t& counted, int64_t cells = 1) const;
  // Where the task keeps the whole grids of the size of `grid`: in files of its scratch folder past the setting, which
  // also says how many cells of each tiled grid are held in memory.
  HRESULT PlaceFor(const CellGrid& grid, GridPlace& place) const;
  // Sets an output parameter.
  void SetOutput(ParameterPosition output, std::string_view value);

  IArray* values_ = nullptr;
  IGPEnvironmentManager* env_ = nullptr;
  IGPMessages* messages_ = nullptr;
  ITrackCancel* cancel_ = nullptr;
  AnalysisSettings settings_;

 private:
  std::vector<Parameter> Parameters() const final;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;
  // The place of a position that the tool declares; a logic_error, which fails the run, for one that it does not.
  int PlaceOf(ParameterPosition at) const;
  HRESULT ReadSettings();
  // The output's file, as OutputPath gives it, and whether a file that may be overwritten is there.
  HRESULT OutputPathToReplace(ParameterPosition name_parameter, std::string_view extension, FileSystemPath& path,
                              bool& exists) const;

  using ComputeNumberedRows = std::function<HRESULT(const CellGrid& rows, int first_row, Cells& cells)>;
  HRESULT WriteRasterByRows(ParameterPosition name_parameter, ParameterPosition output, const CellGrid& grid,
                            PixelType type, const ComputeNumberedRows& compute);

  std::vector<Declared> declared_;
};

}  // namespace zandrel
