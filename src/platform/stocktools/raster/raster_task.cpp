/*
 * Gives raster tools their common run. Run keeps the call's parameter values, environment,
 * messages and cancel tracker in members, reads the settings and then calls the tool's Compute, so
 * the helpers here work only after Run has set those members. Inputs are turned into local files,
 * with service data copied into the scratch folder first, and an output grid is chosen from the
 * settings and the input. The row-wise writers all end in WriteRasterOutput, which sets the output
 * parameter only once the file is in place.
 */
#include "platform/stocktools/raster/raster_task.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/analysis_environment.h"
#include "platform/geoprocessing/gp_environment.h"
#include "platform/raster/dataset_reference.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {
namespace {

// The parameter whose JSON object of settings wins over the environment's.
constexpr std::string_view kContextName = "context";

// The location that a dataset value names: its text, or the "url", "uri" or "path" of its JSON object.
std::string LocationOf(const JsonValue& value) {
  // Text can itself hold a JSON object, which is parsed and looked at again: '{"url": "a.tif"}'
  // gives a.tif. Text that begins with a brace but does not parse counts as a location, so the
  // caller's error can show it.
  if (value.IsString()) {
    const std::string text = Trim(value.Text());
    if (!text.starts_with('{')) return text;
    JsonValue parsed;
    if (FAILED(JsonValue::Parse(text, parsed))) return text;
    return LocationOf(parsed);
  }
  // The first key that holds text wins, in this order; a value with none of them gives an empty
  // location, which callers report as missing.
  for (const char* key : {"url", "uri", "path"}) {
    if (value[key].IsString()) return value[key].Text();
  }
  return {};
}

// The reference of a service dataset that an input names, and the token that came with it, which goes only to
// that service.
HRESULT ServiceReference(const JsonValue& entry, DatasetReference& reference, std::string& token) {
  // An object is passed on whole, not just its location, since the token stands beside the URL in
  // it.
  return MakeDatasetReference(entry.IsString() ? Trim(entry.Text()) : entry.ToString(), reference, token);
}

// A new file for the copy of a service's data, in the run's scratch folder.
HRESULT ServiceCopyPath(IGPEnvironmentManager& env, std::string_view extension, FileSystemPath& path) {
  FileSystemPath scratch;
  RETURN_IF_FAILED(GetScratchWorkspace(env, scratch));
  const FileSystemPath folder = scratch / "service_inputs";
  RETURN_IF_FAILED(folder.CreateDirectories());
  // Takes the first free number: beside input1.tif and input2.tif the next is input3.tif. The file
  // is not created here, so a caller has to write it before it asks for another path, or it gets
  // the same one again.
  for (int n = 1;; ++n) {
    RETURN_IF_FAILED(folder.Child(fmt::format("input{}{}", n, extension), path));
    if (!path.Exists()) return S_OK;
  }
}

// The value that a raster of the type stores in its cells without data.
double StoredNoData(PixelType type) {
  // In a byte raster 255 is thus taken, which leaves 0 to 254 for real values.
  return type == PixelType::kF32 || type == PixelType::kF64 ? -3.4028234663852886e38
         : type == PixelType::kS16                          ? -32768
         : type == PixelType::kS32                          ? -2147483648.0
         : type == PixelType::kU8                           ? 255
                                                            : 0;
}

// An unset setting leaves `cells` at the default it came with. `least` is 1 for the size of a
// block, which cannot be empty, and 0 for the memory limit, where 0 is a meaningful choice.
HRESULT ReadCellCount(IGPEnvironmentManager& env, std::string_view setting, int64_t least, int64_t& cells) {
  const std::string text = Trim(env.Get(setting));
  if (text.empty()) return S_OK;
  const std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < least) {
    return least > 0 ? Fail(E_INVALIDARG, "The setting '{}' must be a whole number above 0.", setting)
                     : Fail(E_INVALIDARG, "The setting '{}' must be a whole number of 0 or more.", setting);
  }
  cells = *value;
  return S_OK;
}

// A null value leaves `reference` as it is, so the environment's choice stands when the context
// names none.
HRESULT ReadReference(const JsonValue& value, SpatialReference& reference) {
  if (value.IsNull()) return S_OK;
  if (const std::optional<int> wkid = value.AsInt()) return SpatialReference::FromWkid(*wkid, reference);
  return FromJson(value.Members(), reference);
}

}  // namespace

// The list keeps the order of declared_, because PlaceOf takes a parameter's index as its place in
// that list. A required parameter keeps the kind that GPParameterInfo starts with.
std::vector<StockTool::Parameter> RasterTaskTool::Parameters() const {
  std::vector<Parameter> parameters;
  for (const Declared& declared : declared_) {
    GPParameterInfo info{.display_name = std::string(declared.at.name)};
    if (declared.use == Use::kOptional) info.kind = GPParameterKind::kOptional;
    if (declared.use == Use::kOutput) {
      info.direction = GPDirection::kOutput;
      info.kind = GPParameterKind::kDerived;
    }
    parameters.push_back({declared.at, info, GPDataType::kString});
  }
  return parameters;
}

// Checks that the position is the one declared at that index, not only that the index is in range.
// A position of another tool, or one declared out of order, would otherwise read a neighbour's
// value without notice.
int RasterTaskTool::PlaceOf(ParameterPosition at) const {
  if (at.index >= 0 && at.index < static_cast<int>(declared_.size()) && declared_[at.index].at == at) return at.index;
  throw std::logic_error(
      fmt::format("{} reads '{}' at place {}, where it declares no such parameter.", get_Name(), at.name, at.index));
}

HRESULT RasterTaskTool::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  // Set before ReadSettings, which already reads parameters and the environment through these
  // members.
  values_ = &values;
  env_ = &env;
  messages_ = &messages;
  cancel_ = cancel;
  return CatchExceptions([&] {
    RETURN_IF_FAILED(ReadSettings());
    return Compute();
  });
}

// Reads the environment first and lets the context override it value by value. With a cell size of
// 30 in the environment, a context of {"cellSize": 10} gives 10, and a context with only an extent
// leaves 30.
HRESULT RasterTaskTool::ReadSettings() {
  // A tool object that runs again must not keep the cell size or extent of its last run.
  settings_ = {};
  std::optional<Point> cell_size;
  RETURN_IF_FAILED(GetCellsize(*env_, cell_size));
  // Cells are square here, so only the x size counts.
  if (cell_size) settings_.cell_size = cell_size->x;
  RETURN_IF_FAILED(GetOutputSpatialRef(*env_, settings_.output_reference));
  RETURN_IF_FAILED(GetAOI(*env_, settings_.extent));
  RETURN_IF_FAILED(ReadCellCount(*env_, GPEnvironment::kRasterBlockCells, 1, settings_.cells_per_block));
  RETURN_IF_FAILED(ReadCellCount(*env_, GPEnvironment::kRasterMemoryCells, 0, settings_.memory_cells));
  // Looked up by name because the context's place differs from tool to tool. A tool without one,
  // or a call that leaves it empty, runs on the environment's settings alone.
  const auto declared = std::ranges::find(declared_, kContextName, [](const Declared& d) { return d.at.name; });
  if (declared == declared_.end() || !Has(declared->at)) return S_OK;
  const JsonValue context = Json(declared->at);
  // Json gives back the plain text when it does not parse, so a malformed context is refused here
  // as well.
  if (!context.AsObject()) return Fail(E_INVALIDARG, "The context must be a JSON object.");
  if (const JsonValue& size = context["cellSize"]; !size.IsNull()) {
    // Both 10 and {"distance": 10} are accepted; nothing else in the object is read. The negated
    // comparison below also refuses NaN.
    const std::optional<double> number = size.AsDouble() ? size.AsDouble() : size["distance"].AsDouble();
    if (!number || !(*number > 0)) return Fail(E_INVALIDARG, "The context's cellSize must be a number above 0.");
    settings_.cell_size = number;
  }
  if (FAILED(ReadReference(context["outSR"], settings_.output_reference))) {
    return Fail(E_INVALIDARG, "The context's outSR must be a WKID or a spatial reference.");
  }
  if (const JsonValue& extent = context["extent"]; !extent.IsNull()) {
    Envelope read;
    if (FAILED(FromJson(extent.Members(), read)) || read.IsEmpty()) {
      return Fail(E_INVALIDARG, "The context's extent must be an envelope.");
    }
    settings_.extent = read;
  }
  return S_OK;
}

// Trimmed, so a value of blanks counts as empty wherever a helper tests for a missing parameter.
std::string RasterTaskTool::Text(ParameterPosition at) const { return Trim(GetTextValue(*values_, PlaceOf(at))); }

// Only text that begins with a brace or bracket is parsed. An output name such as 2020 therefore
// stays text and does not become a number. Text that fails to parse comes back as it is, and the
// caller judges it.
JsonValue RasterTaskTool::Json(ParameterPosition at) const {
  const std::string text = Text(at);
  JsonValue value;
  if ((text.starts_with('{') || text.starts_with('[')) && SUCCEEDED(JsonValue::Parse(text, value))) return value;
  return text;
}

HRESULT RasterTaskTool::Number(ParameterPosition at, double fallback, double& number) const {
  const std::string text = Text(at);
  if (text.empty()) {
    number = fallback;
    return S_OK;
  }
  const std::optional<double> read = JsonValue(text).AsDouble();
  // Infinity and NaN are refused as well, since they would spread through every cell computed with
  // them.
  if (!read || !std::isfinite(*read)) return Fail(E_INVALIDARG, "The {} must be a number, not '{}'.", at.name, text);
  number = *read;
  return S_OK;
}

// The fallback serves only an empty value. Text other than "true" or "1" is false, so "yes" gives
// false even where the fallback is true.
bool RasterTaskTool::Flag(ParameterPosition at, bool fallback) const {
  const std::string text = Text(at);
  if (text.empty()) return fallback;
  return EqualsNoCase(text, "true") || text == "1";
}

// Accepts a single raster, a list, or an object with a list under "urls". An empty value gives an
// empty list and succeeds; whether that is an error is left to the caller, as RasterInput does.
HRESULT RasterTaskTool::RasterInputs(ParameterPosition at, std::vector<FileSystemPath>& rasters) const {
  rasters.clear();
  const JsonValue value = Json(at);
  std::vector<JsonValue> entries;
  if (value.AsArray()) {
    for (const JsonValue& entry : value.Elements()) entries.push_back(entry);
  } else if (value.AsObject() && value["urls"].AsArray()) {
    for (const JsonValue& entry : value["urls"].Elements()) entries.push_back(entry);
  } else if (!(value.IsString() && value.Text().empty())) {
    entries.push_back(value);
  }
  for (const JsonValue& entry : entries) {
    const std::string location = LocationOf(entry);
    if (location.empty()) return Fail(E_INVALIDARG, "The {} names no raster.", at.name);
    if (IsDatasetURL(location)) {
      FileSystemPath copy;
      // The whole entry goes along, not `location`, so that a token in it reaches the service.
      RETURN_IF_FAILED(ServiceRasterCopy(entry, copy));
      rasters.push_back(copy);
      continue;
    }
    const FileSystemPath path(location);
    if (!path.IsFile()) return Fail(E_FILENOTFOUND, "The {} '{}' does not exist.", at.name, location);
    rasters.push_back(path);
  }
  return S_OK;
}

// Succeeds with an empty `copy` when the value names no service; callers test for that to leave
// the value alone. When it fails, `copy` may already name a file, so it counts only after success.
HRESULT RasterTaskTool::ServiceRasterCopy(const JsonValue& value, FileSystemPath& copy) const {
  copy = {};
  if (!IsDatasetURL(LocationOf(value))) return S_OK;
  // An image service's cells are read once, into a file of the run, which the tools then read like any other.
  DatasetReference reference;
  std::string token;
  RETURN_IF_FAILED(ServiceReference(value, reference, token));
  RETURN_IF_FAILED(ServiceCopyPath(*env_, ".tif", copy));
  return FetchImageServiceCells(reference, token, copy);
}

// The whole list is resolved before the first raster is taken. A list whose second file does not
// exist fails, and each service in it is fetched.
HRESULT RasterTaskTool::RasterInput(ParameterPosition at, FileSystemPath& raster) const {
  std::vector<FileSystemPath> rasters;
  RETURN_IF_FAILED(RasterInputs(at, rasters));
  if (rasters.empty()) return Fail(E_INVALIDARG, "The {} is missing.", at.name);
  raster = rasters.front();
  return S_OK;
}

// Tells a raster from features by opening the file. A URL is no file, so a service is taken for
// features by a tool that accepts both.
bool RasterTaskTool::NamesRaster(ParameterPosition at) const {
  const FileSystemPath path(LocationOf(Json(at)));
  if (!path.IsFile()) return false;
  RasterDataset dataset;
  // A failed Open only means "not a raster" here, so its error information must not replace what
  // was there before.
  const PreservedErrorInfo earlier;
  return SUCCEEDED(dataset.Open(path));
}

// Fills `file` and `layer` besides the open table, so that code which opens the data by file and
// layer name finds the same rows.
HRESULT RasterTaskTool::FeatureInput(ParameterPosition at, TaskFeatures& features) const {
  const JsonValue value = Json(at);
  const std::string location = LocationOf(value);
  if (location.empty()) return Fail(E_INVALIDARG, "The {} is missing.", at.name);
  features = {};
  if (IsDatasetURL(location)) {
    // A service layer's rows are read once, into a GeoPackage of the run, in the output's spatial reference.
    DatasetReference reference;
    std::string token;
    RETURN_IF_FAILED(ServiceReference(value, reference, token));
    RETURN_IF_FAILED(ServiceCopyPath(*env_, ".gpkg", features.file));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kGeoPackage, features.file, workspace));
    RETURN_IF_FAILED(FetchFeatureLayerRows(reference, token, *workspace, settings_.output_reference, features.table));
    features.layer = features.table->Name();
    return S_OK;
  }
  const FileSystemPath path(location);
  RETURN_IF_FAILED(Table::Open(path, features.table));
  if (!features.table->IsFeatureClass()) return Fail(E_INVALIDARG, "The {} '{}' has no shapes.", at.name, location);
  // A path that is no file names a table inside a container: data.gpkg/roads gives the file
  // data.gpkg and the layer roads. When the path is the file itself, the layer stays empty.
  if (path.IsFile()) {
    features.file = path;
  } else {
    features.file = path.Parent();
    features.layer = path.FileName();
  }
  return S_OK;
}

// Chooses the cells of the analysis from a raster. Tools that take several inputs read the others
// onto this grid, so the raster passed here decides how the output lines up.
HRESULT RasterTaskTool::GridOf(const FileSystemPath& raster, CellGrid& grid) const {
  RasterDataset dataset;
  RETURN_IF_FAILED(dataset.Open(raster));
  const RasterInfo& info = dataset.Info();
  // With nothing set, the raster's own grid is kept exactly. Going through Cover would build it
  // anew from the extent and one cell size, which cannot express cells that are not square.
  if (!settings_.cell_size && !settings_.extent && settings_.output_reference.IsUnknown()) {
    grid = {info.extent, info.width, info.height};
    return grid.Check();
  }
  const SpatialReference& own = info.extent.spatial_reference;
  const SpatialReference target = settings_.output_reference.IsUnknown() ? own : settings_.output_reference;
  Envelope extent = settings_.extent.value_or(info.extent);
  // An extent given without a spatial reference is taken to be in the raster's own. This must come
  // before the comparison, so that such an extent is projected when the output has another
  // reference.
  if (extent.spatial_reference.IsUnknown()) extent.spatial_reference = own;
  if (!(extent.spatial_reference == target)) RETURN_IF_FAILED(Project(extent, target, extent));
  double x = info.pixel_size.x;
  double y = info.pixel_size.y;
  // The pixel size is carried over at the raster's own extent, not the requested one, and comes
  // back in the target's units.
  RETURN_IF_FAILED(ProjectCellSize(x, y, own, target, info.extent));
  // A set cell size is used as it stands, in the units of the target reference. Otherwise the
  // shorter side counts, so that no detail is lost: pixels of 10 by 20 give cells of 10.
  return CellGrid::Cover(extent, settings_.cell_size.value_or(std::min(x, y)), grid);
}

// Features have no cells of their own, so the size comes from the settings, then from the caller's
// `cell_size`, then from the extent.
HRESULT RasterTaskTool::GridOver(const TaskFeatures& features, std::optional<double> cell_size, CellGrid& grid) const {
  const SpatialReference& own = features.table->GetGeometryDef().spatial_reference;
  const SpatialReference target = settings_.output_reference.IsUnknown() ? own : settings_.output_reference;
  Envelope extent;
  if (settings_.extent) {
    extent = *settings_.extent;
  } else {
    RETURN_IF_FAILED(features.table->GetExtent(extent));
    // Set from the geometry definition, whatever reference GetExtent filled in.
    extent.spatial_reference = own;
  }
  if (extent.IsEmpty()) return Fail(E_INVALIDARG, "The features have no extent to analyse.");
  if (extent.spatial_reference.IsUnknown()) extent.spatial_reference = own;
  if (!(extent.spatial_reference == target)) RETURN_IF_FAILED(Project(extent, target, extent));
  // Worked out after the projection, so that the default is in the target's units. An extent of
  // 1000 by 400 gives cells of 4, which is 250 along the longer side.
  const double size = settings_.cell_size.value_or(cell_size.value_or(std::max(extent.Width(), extent.Height()) / 250));
  // The default is 0 when the extent is a single point, and no grid can be made from it. A given
  // size gets past this, and the extent is then widened below.
  if (!(size > 0)) return Fail(E_INVALIDARG, "The features lie at one place; give a cell size.");
  // A point or a straight line along an axis covers no area. Half a cell on each side gives it
  // one: a point with a size of 10 becomes an extent of 10 by 10.
  if (extent.Width() == 0 || extent.Height() == 0) extent = extent.Grown(size / 2, size / 2);
  return CellGrid::Cover(extent, size, grid);
}

HRESULT RasterTaskTool::OutputPath(ParameterPosition name_parameter, std::string_view extension,
                                   FileSystemPath& path) const {
  bool exists = false;
  return OutputPathToReplace(name_parameter, extension, path, exists);
}

// Finds where an output goes and refuses it before anything is computed. `exists` is true on
// success only when an old file may be replaced, and the caller then has to take care of that
// file.
HRESULT RasterTaskTool::OutputPathToReplace(ParameterPosition name_parameter, std::string_view extension,
                                            FileSystemPath& path, bool& exists) const {
  const JsonValue value = Json(name_parameter);
  // The name comes as plain text, as {"serviceProperties": {"name": ...}} or as {"name": ...},
  // tried in that order.
  std::string name = value.IsString() ? value.Text() : value["serviceProperties"]["name"].Text();
  if (name.empty()) name = value["name"].Text();
  if (name.empty()) return Fail(E_INVALIDARG, "The {} is missing.", name_parameter.name);
  // A name with a folder in it, or one that means a folder, could lead out of the workspace.
  if (!FileSystemPath::IsPlainName(name) || name == "." || name == "..") {
    return Fail(E_INVALIDARG, "The {} '{}' must be a plain name, without a folder.", name_parameter.name, name);
  }
  FileSystemPath folder = env_->Get(GPEnvironment::kWorkspace);
  if (folder.IsEmpty()) RETURN_IF_FAILED(GetScratchWorkspace(*env_, folder));
  RETURN_IF_FAILED(folder.CreateDirectories());
  // The extension is added only when it is absent, in whatever case: slope becomes slope.tif,
  // while slope.TIF stays.
  const std::string file = EndsWithNoCase(name, extension) ? name : name + std::string(extension);
  RETURN_IF_FAILED(folder.Child(file, path));
  exists = path.Exists();
  if (exists && !GetOverwriteOutputs(*env_))
    return Fail(E_ALREADYEXISTS, "The output '{}' exists already.", path.Text());
  return S_OK;
}

HRESULT RasterTaskTool::WriteRasterOutput(ParameterPosition name_parameter, ParameterPosition output,
                                          const Cells& cells, PixelType type) {
  const double no_data = StoredNoData(type);
  return WriteRasterOutput(name_parameter, output,
                           [&](const FileSystemPath& path) { return WriteCells(path, cells, type, no_data); });
}

// `write` gets the path it must fill, which is not always the final one, so it should use no
// other. Calls can be nested to write two outputs in one pass, as FlowDirection does; the inner
// output is then finished before the outer one.
HRESULT RasterTaskTool::WriteRasterOutput(ParameterPosition name_parameter, ParameterPosition output,
                                          const std::function<HRESULT(const FileSystemPath&)>& write) {
  FileSystemPath path;
  bool exists = false;
  RETURN_IF_FAILED(OutputPathToReplace(name_parameter, ".tif", path, exists));
  if (!exists) {
    RETURN_IF_FAILED(write(path));
  } else {
    // Written beside the old one, which it then replaces; what is beside goes when either fails.
    const FileSystemPath fresh = path.Parent() / (path.FileName() + ".new.tif");
    // A run that was cut short may have left its file here.
    RETURN_IF_FAILED(fresh.Delete());
    HRESULT hr = write(fresh);
    if (SUCCEEDED(hr)) hr = fresh.MoveTo(path, FileSystemPath::IfExists::kReplace);
    if (FAILED(hr)) {
      // Keeps the error of the write or the move for the caller while the clean-up, which may fail
      // itself, runs.
      const PreservedErrorInfo failure;
      IgnoreFailure(fresh.Delete());
      return hr;
    }
  }
  SetOutput(output, path.Text());
  return S_OK;
}

HRESULT RasterTaskTool::WriteRasterInBlocks(ParameterPosition name_parameter, ParameterPosition output,
                                            const CellGrid& grid, PixelType type, const ComputeRows& compute) {
  return WriteRasterByRows(name_parameter, output, grid, type,
                           [&](const CellGrid& rows, int, Cells& cells) { return compute(rows, cells); });
}

// Holds the cells of one block at a time, so memory follows cells_per_block and not the height of
// the grid. `compute` gets the grid of the block and the number of its first row in the whole
// output.
HRESULT RasterTaskTool::WriteRasterByRows(ParameterPosition name_parameter, ParameterPosition output,
                                          const CellGrid& grid, PixelType type, const ComputeNumberedRows& compute) {
  return WriteRasterOutput(name_parameter, output, [&](const FileSystemPath& path) {
    RasterWriter writer;
    RETURN_IF_FAILED(writer.Create(path, grid, 1, type, StoredNoData(type)));
    const auto write_rows = [&](const CellGrid& rows, int first_row) {
      Cells cells;
      RETURN_IF_FAILED(compute(rows, first_row, cells));
      // The writer gets a bare pointer and reads a full block from it, so cells of another shape
      // would make it read past the end or shift the rows.
      if (cells.BandCount() < 1 || cells.grid.width != rows.width || cells.grid.height != rows.height) {
        return Fail(E_UNEXPECTED, "The cells computed do not cover the rows of the output.");
      }
      return writer.WriteRows(0, first_row, rows.height, cells.bands[0].data());
    };
    RETURN_IF_FAILED(ForEachRowBlock(
        grid, settings_.cells_per_block, [&] { return CheckCancel(); }, write_rows));
    // Sees a cancel that came during the last block, before the file is committed.
    RETURN_IF_FAILED(CheckCancel());
    return writer.Commit();
  });
}

// For tools that hold their result in a whole grid already: `fill` copies one block out of it,
// given the index of the block's first cell, into a vector of the right size that starts as zeros.
HRESULT RasterTaskTool::WriteRasterFromCells(ParameterPosition name_parameter, ParameterPosition output,
                                             const CellGrid& grid, PixelType type, const FillCells& fill) {
  return WriteRasterByRows(name_parameter, output, grid, type, [&](const CellGrid& rows, int first_row, Cells& cells) {
    cells = Cells{rows, {std::vector<double>(rows.CellCount())}};
    // Widened before the multiplication, since cell indexes outgrow int: row 49,999 of a grid
    // 50,000 wide begins at cell 2,499,950,000.
    fill(static_cast<int64_t>(first_row) * grid.width, cells.bands[0]);
    return S_OK;
  });
}

// Reads the raster on the cells of `grid`, whatever its own grid is, and hands it over block by
// block from the top. `first_cell` is the index in the whole grid, row by row, so cell i of a
// block belongs at first_cell + i.
HRESULT RasterTaskTool::ReadInBands(const FileSystemPath& raster, const CellGrid& grid,
                                    const std::function<HRESULT(const Cells& rows, int64_t first_cell)>& take) const {
  const auto read = [&](const CellGrid& rows, int first_row) {
    Cells cells;
    RETURN_IF_FAILED(ReadCells(raster, rows, cells));
    return take(cells, static_cast<int64_t>(first_row) * grid.width);
  };
  return ForEachRowBlock(
      grid, settings_.cells_per_block, [&] { return CheckCancel(); }, read);
}

HRESULT RasterTaskTool::CheckCancel() const { return CheckTrackCancel(cancel_, *messages_); }

// Keeps loops over single cells from asking the tracker at every step. The caller owns `counted`
// and starts it at 0. If the limit were 1000, rows of 300 cells would bring a look at the fourth
// row, at 1200, and the count would begin again from 0.
HRESULT RasterTaskTool::CheckCancelEvery(int64_t& counted, int64_t cells) const {
  counted += cells;
  if (counted < kCellsBetweenCancelLooks) return S_OK;
  counted = 0;
  return CheckCancel();
}

HRESULT RasterTaskTool::PlaceFor(const CellGrid& grid, GridPlace& place) const {
  place = {};
  // A grid of exactly memory_cells cells still gets the default place; one cell more sends it to
  // the scratch folder. A setting of 0 thus sends every grid that has cells there.
  if (grid.CellCount() <= settings_.memory_cells) return S_OK;
  FileSystemPath scratch;
  RETURN_IF_FAILED(GetScratchWorkspace(*env_, scratch));
  place = {true, scratch / "grids"};
  return S_OK;
}

// Outputs are text, as Parameters declares them, so a raster output is given as the path of its
// file.
void RasterTaskTool::SetOutput(ParameterPosition output, std::string_view value) {
  SetValue(*values_, PlaceOf(output), std::string(value));
}

}  // namespace zandrel
