/*
 * Reads rasters into grids of doubles, writes such cells as GeoTIFFs, joins rasters that lie one
 * below the other, and encodes cells as image bytes. A `RasterWriter` is used in the order Create,
 * WriteRows, Commit: rows go to a work file beside the target, which Commit copies or moves into
 * place. `WriteCells` runs that sequence for cells in memory, while `JoinRows` first tries to
 * stitch tiles and otherwise copies through a virtual raster. GDAL reports some write failures
 * only through its last error, so the copy and the flushes clear it beforehand and test it
 * afterwards.
 */
#include "platform/raster/raster_cells.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gdal_vrt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/gdal_support.h"
#include "platform/raster/internal/gdal_cells.h"
#include "platform/raster/internal/tile_stitch.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {
namespace {

// GDAL's memory files share one namespace in the process. The atomic counter gives each call a
// path of its own, such as `/vsimem/zandrel_cells_0.tif`, even when cells are encoded on several
// threads.
std::string VsiMemoryPath(std::string_view extension) {
  static std::atomic<int64_t> counter = 0;
  return fmt::format("/vsimem/zandrel_cells_{}{}", counter++, extension);
}

// FALSE leaves the buffer with GDAL, so the bytes are copied before the unlink frees it. The
// dataset that wrote the file must be closed by then, or its last bytes may be missing.
HRESULT TakeMemoryFile(const std::string& path, std::string& bytes) {
  vsi_l_offset length = 0;
  GByte* data = VSIGetMemFileBuffer(path.c_str(), &length, FALSE);
  if (!data) return Fail(E_FAIL, "The encoded cells were not written.");
  bytes.assign(reinterpret_cast<const char*>(data), length);
  VSIUnlink(path.c_str());
  return S_OK;
}

// The cells and one band more, `opaque` where every band has data and 0 where any band lacks it.
Cells WithAlphaBand(const Cells& cells, double opaque) {
  Cells with_alpha = cells;
  // Cells start opaque and a band can only clear them, so the order of the bands does not matter:
  // values of 10, no data and 30 give an alpha of 0.
  std::vector<double> alpha(static_cast<size_t>(cells.grid.CellCount()), opaque);
  for (const std::vector<double>& band : cells.bands) {
    for (size_t cell = 0; cell < alpha.size(); ++cell) {
      if (IsNoData(band[cell])) alpha[cell] = 0;
    }
  }
  with_alpha.bands.push_back(std::move(alpha));
  return with_alpha;
}

// Whether the grid is a window of the raster's own cells, from column `left` and row `top`: then its cells are the
// raster's, as the warp would give them, and are read as they are. Cells under an alpha band or a mask of their own
// are left to the warp, which honours those.
bool IsWindowOf(GDALDatasetH dataset, const CellGrid& grid, int& left, int& top) {
  CellGrid own;
  {
    // A raster whose grid cannot be worked out is no failure at this point. The answer is just no,
    // and the caller goes on to the warp.
    const PreservedErrorInfo earlier;
    if (FAILED(GridOf(dataset, "", own))) return false;
  }
  if (!(own.extent.spatial_reference == grid.extent.spatial_reference)) return false;
  const double width = own.CellWidth();
  const double height = own.CellHeight();
  // The tolerance is relative: cells 30 units wide may differ by 3e-8. An exact comparison would
  // reject sizes that differ only by the rounding of an extent divided by its cell count.
  const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)); };
  if (!near(grid.CellWidth(), width) || !near(grid.CellHeight(), height)) return false;
  // The offset between the two corners in cells. With cells of 10, a raster from x = 1000 and a
  // grid from x = 1050 are 5 columns apart, and the window starts at column 5. A grid from 1053
  // gives 5.3, which lies between cells and has to be resampled.
  const double columns = (grid.extent.xmin - own.extent.xmin) / width;
  const double rows = (own.extent.ymax - grid.extent.ymax) / height;
  if (std::abs(columns - std::round(columns)) > 1e-6 || std::abs(rows - std::round(rows)) > 1e-6) return false;
  left = static_cast<int>(std::lround(columns));
  top = static_cast<int>(std::lround(rows));
  // The window must lie wholly inside the raster. A grid that hangs over an edge is left to the
  // warp, which fills the part outside with NaN.
  if (left < 0 || top < 0 || left + grid.width > own.width || top + grid.height > own.height) return false;
  for (int band = 1; band <= GDALGetRasterCount(dataset); ++band) {
    GDALRasterBandH handle = GDALGetRasterBand(dataset, band);
    // A band passes when GDAL calls all its cells valid or masks them by a no-data value. A band
    // masked by a shared alpha band has the per-dataset flag 2 and the alpha flag 4, so the test
    // below finds neither accepted flag and the answer is no.
    const int flags = GDALGetMaskFlags(handle);
    if (GDALGetRasterColorInterpretation(handle) == GCI_AlphaBand || (flags & (GMF_ALL_VALID | GMF_NODATA)) == 0) {
      return false;
    }
  }
  return true;
}

HRESULT CopyAs(GDALDatasetH dataset, const char* driver, const OptionList& options, const FileSystemPath& target) {
  CPLErrorReset();
  DatasetHandle copy(GDALCreateCopy(GDALGetDriverByName(driver), target.Native().c_str(), dataset, FALSE, options.list,
                                    nullptr, nullptr));
  HRESULT hr = copy ? S_OK : FailFromGdal(fmt::format("Cannot write the raster '{}'", target.Text()));
  // Closing the copy can still write blocks, and a failure then shows only in GDAL's last error.
  // That is why the handle is closed before the error is tested, and why the error was cleared
  // before the copy began.
  copy.reset();
  if (SUCCEEDED(hr) && (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)) {
    hr = FailFromGdal(fmt::format("Cannot write the raster '{}'", target.Text()));
  }
  // Half a raster is not left under the target's name. The copy is closed by now, which Windows
  // needs before a file can be deleted.
  if (FAILED(hr)) IgnoreFailure(target.Delete());
  return hr;
}

// Its blocks are compressed on every core, or on as many threads as GDAL_NUM_THREADS says.
HRESULT CopyAsCloudOptimised(GDALDatasetH dataset, const FileSystemPath& target) {
  OptionList options;
  // The blocks have the side of the writer's own tiles. Without `OVERVIEWS=NONE` the driver would
  // add reduced copies of a large raster.
  options.Add("COMPRESS=DEFLATE").Add(fmt::format("BLOCKSIZE={}", RasterWriter::kBlockSide)).Add("OVERVIEWS=NONE");
  options.Add(fmt::format("NUM_THREADS={}", CPLGetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")));
  return CopyAs(dataset, "COG", options, target);
}

// Whether the band's grid is the top of `grid`, so that its place is the joined raster's.
bool IsTopOf(GDALDatasetH band, const CellGrid& grid) {
  CellGrid own;
  {
    const PreservedErrorInfo earlier;
    if (FAILED(GridOf(band, "", own))) return false;
  }
  // The band's own row count decides how much of `grid` it is compared with: a band of 512 rows
  // must match rows 0 to 511.
  const CellGrid top = grid.Rows(0, own.height);
  // Scaled by the longer side, since the edges are sums of cell sizes and carry their rounding: on
  // an extent 100000 units long, edges may differ by 0.0001.
  const double tolerance = 1e-9 * std::max(top.extent.Width(), top.extent.Height());
  const auto near = [&](double a, double b) { return std::abs(a - b) <= tolerance; };
  return own.width == top.width && own.extent.spatial_reference == top.extent.spatial_reference &&
         near(own.extent.xmin, top.extent.xmin) && near(own.extent.xmax, top.extent.xmax) &&
         near(own.extent.ymin, top.extent.ymin) && near(own.extent.ymax, top.extent.ymax);
}

}  // namespace

// Lays a grid of square cells from the upper left corner of the extent, growing past its right and
// lower edges when the sides are not whole numbers of cells. A width of 105 with cells of 10 gives
// 11 columns, and xmax becomes xmin + 110.
HRESULT CellGrid::Cover(const Envelope& extent, double cell_size, CellGrid& grid) {
  // Written as `!(cell_size > 0)` so that NaN is refused too.
  if (extent.IsEmpty() || !(cell_size > 0) || !std::isfinite(cell_size)) {
    return Fail(E_INVALIDARG, "A grid needs an extent and a cell size above 0.");
  }
  // The 1e-9 absorbs rounding in the division: a quotient of 10.0000000001 stays 10 columns and
  // does not become 11. The minimum of 1 keeps a sliver of an extent from giving no cells.
  const double columns = std::max(1.0, std::ceil(extent.Width() / cell_size - 1e-9));
  const double rows = std::max(1.0, std::ceil(extent.Height() / cell_size - 1e-9));
  // Compared as doubles, before either count is narrowed to `int`, so that the product cannot wrap
  // round and slip under the limit.
  if (columns * rows > static_cast<double>(kMaxCells)) {
    return Fail(E_INVALIDARG, "A grid of {} by {} cells is larger than the limit of {} cells.", columns, rows,
                kMaxCells);
  }
  grid.width = static_cast<int>(columns);
  grid.height = static_cast<int>(rows);
  grid.extent = {extent.xmin, extent.ymax - rows * cell_size, extent.xmin + columns * cell_size, extent.ymax,
                 extent.spatial_reference};
  return S_OK;
}

// Holds grids filled in by hand to the same cell limit as those from `Cover`. It is called ahead
// of the allocations, whose size comes from the grid.
HRESULT CellGrid::Check() const {
  if (width <= 0 || height <= 0 || extent.IsEmpty() || extent.Width() <= 0 || extent.Height() <= 0) {
    return Fail(E_INVALIDARG, "A grid needs cells and an extent.");
  }
  if (CellCount() > kMaxCells) {
    return Fail(E_INVALIDARG, "A grid of {} by {} cells is larger than the limit of {} cells.", width, height,
                kMaxCells);
  }
  return S_OK;
}

// Columns count from the left edge and rows down from the top: with xmin 0 and cells of 10, x = 25
// is in column 2. A cell owns its left and upper edges, so a point on xmax or ymin is outside.
// When the answer is false, `column` and `row` are left as they were.
bool CellGrid::Locate(Point point, int& column, int& row) const {
  // `floor` and not a cast, which would turn -0.5 into 0 and take in points just left of the grid.
  const double x = std::floor((point.x - extent.xmin) / CellWidth());
  const double y = std::floor((extent.ymax - point.y) / CellHeight());
  // The negated form also refuses NaN coordinates, as no comparison with NaN holds.
  if (!(x >= 0 && x < width && y >= 0 && y < height)) return false;
  column = static_cast<int>(x);
  row = static_cast<int>(y);
  return true;
}

// A strip of the grid with the same columns. With ymax 100 and cells 10 high, `Rows(2, 3)` runs
// from y = 80 down to y = 50. Nothing is checked: the caller keeps `first` and `count` within the
// grid.
CellGrid CellGrid::Rows(int first, int count) const {
  CellGrid part = *this;
  part.height = count;
  // `CellHeight()` is asked of the whole grid, not of `part`, whose height and extent do not agree
  // until both edges are set.
  part.extent.ymax = extent.ymax - first * CellHeight();
  part.extent.ymin = part.extent.ymax - count * CellHeight();
  return part;
}

Cells Cells::Filled(const CellGrid& grid, int band_count, double value) {
  return {grid, std::vector<std::vector<double>>(band_count, std::vector<double>(grid.CellCount(), value))};
}

HRESULT ReadCells(const FileSystemPath& raster, Cells& cells) {
  DatasetHandle dataset;
  RETURN_IF_FAILED(OpenForReading(raster, dataset));
  cells = {};
  RETURN_IF_FAILED(GridOf(dataset.get(), raster.Text(), cells.grid));
  return ReadBands(dataset.get(), raster.Text(), cells);
}

// Reads the raster as it falls on `grid`. Cells that line up are read directly from the raster's
// own; otherwise GDAL warps it, taking the nearest cell, so that values are picked and not
// blended.
HRESULT ReadCells(const FileSystemPath& raster, const CellGrid& grid, Cells& cells) {
  RETURN_IF_FAILED(grid.Check());
  DatasetHandle source;
  RETURN_IF_FAILED(OpenForReading(raster, source));
  int left = 0;
  int top = 0;
  if (IsWindowOf(source.get(), grid, left, top)) {
    cells = {grid, {}};
    return ReadBands(source.get(), raster.Text(), cells, left, top);
  }
  // Warped into a float grid of its own, so that no value is clipped and no-data stays apart from the values.
  OptionList options;
  options.Add("-of").Add("MEM").Add("-r").Add("near").Add("-ot").Add("Float64").Add("-dstnodata").Add("nan");
  // Seventeen significant digits carry a double through text and back without change, so the warp
  // gets exactly the grid's edges.
  options.Add("-te").Add(fmt::format("{:.17g}", grid.extent.xmin)).Add(fmt::format("{:.17g}", grid.extent.ymin));
  options.Add(fmt::format("{:.17g}", grid.extent.xmax)).Add(fmt::format("{:.17g}", grid.extent.ymax));
  options.Add("-ts").Add(std::to_string(grid.width)).Add(std::to_string(grid.height));
  // Without a reference there is nothing to project to, and the grid is taken to be in the
  // raster's own coordinates.
  if (!grid.extent.spatial_reference.IsUnknown()) {
    options.Add("-t_srs").Add(grid.extent.spatial_reference.ToWkt());
  }
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> warp(
      GDALWarpAppOptionsNew(options.list, nullptr), GDALWarpAppOptionsFree);
  if (!warp) return FailFromGdal("Cannot resample the raster");
  GDALDatasetH sources[] = {source.get()};
  int usage_error = 0;
  DatasetHandle warped(GDALWarp("", nullptr, 1, sources, warp.get(), &usage_error));
  if (!warped) return FailFromGdal(fmt::format("Cannot resample the raster '{}'", raster.Text()));
  cells = {grid, {}};
  return ReadBands(warped.get(), raster.Text(), cells);
}

// What a writer holds between Create and Commit. `dataset` is open on `work`, and `target` is the
// name the raster gets in the end. A writer without a state has no raster open.
struct RasterWriter::State {
  FileSystemPath target;
  FileSystemPath work;
  DatasetHandle dataset;
  CellGrid grid;
  double no_data = 0;
  GDALDataType type = GDT_Float32;
  RasterLayout layout = RasterLayout::kCloudOptimised;
};

// Defined here, where `State` is a complete type, as destroying or moving its owner needs.
RasterWriter::RasterWriter() = default;
RasterWriter::RasterWriter(RasterWriter&&) noexcept = default;
RasterWriter& RasterWriter::operator=(RasterWriter&&) noexcept = default;
// Cleans up after a writer that was dropped before Commit, for example when a row could not be
// written. The work file is closed first and then deleted. After Commit there is no state left and
// nothing to do.
RasterWriter::~RasterWriter() {
  if (!state_) return;
  state_->dataset.reset();
  IgnoreFailure(state_->work.Delete());
}

HRESULT RasterWriter::Create(const FileSystemPath& target, const CellGrid& grid, int band_count, PixelType type,
                             double no_data, RasterLayout layout) {
  RETURN_IF_FAILED(grid.Check());
  if (band_count <= 0) return Fail(E_INVALIDARG, "A raster needs one band or more.");
  if (target.Exists()) return Fail(E_ALREADYEXISTS, "'{}' exists already.", target.Text());
  RETURN_IF_FAILED(target.Parent().CreateDirectories());
  InitializeGdal();
  auto state = std::make_unique<State>();
  state->target = target;
  // For `out.tif` the work file is `out.tif.part.tif`, in the same directory, so the move in
  // Commit does not cross to another disk.
  state->work = target.Parent() / (target.FileName() + ".part.tif");
  state->grid = grid;
  state->no_data = no_data;
  state->type = ToGdal(type);
  state->layout = layout;
  // A run that was cut short may have left its work file behind.
  IgnoreFailure(state->work.Delete());
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  OptionList options;
  // Tiles compressed as those of CopyAsCloudOptimised, on the writer's thread, since such rasters are made side by
  // side. Any other is not compressed: it is read once, by the copy that compresses it, or it is the uncompressed
  // raster itself.
  if (layout == RasterLayout::kCompressedTiles) options.Add("COMPRESS=DEFLATE");
  // The final size of compressed tiles is not known in advance. `IF_SAFER` takes the BigTIFF form
  // when the raster might pass the 4 GB that a classic TIFF can address.
  options.Add("TILED=YES").Add("BIGTIFF=IF_SAFER");
  options.Add(fmt::format("BLOCKXSIZE={}", kBlockSide)).Add(fmt::format("BLOCKYSIZE={}", kBlockSide));
  state->dataset.reset(
      GDALCreate(driver, state->work.Native().c_str(), grid.width, grid.height, band_count, state->type, options.list));
  if (!state->dataset) return FailFromGdal(fmt::format("Cannot create the raster '{}'", target.Text()));
  std::array<double, 6> to_map = GeoTransformOf(grid);
  GDALSetGeoTransform(state->dataset.get(), to_map.data());
  if (const OgrReferencePtr reference = ToOgr(grid.extent.spatial_reference)) {
    GDALSetSpatialRef(state->dataset.get(), OGRSpatialReference::ToHandle(reference.get()));
  }
  for (int band = 1; band <= band_count; ++band) {
    GDALSetRasterNoDataValue(GDALGetRasterBand(state->dataset.get(), band), no_data);
  }
  // The state is handed over last, so a Create that fails does not leave the writer with a
  // half-made raster.
  state_ = std::move(state);
  return S_OK;
}

// `values` holds `count` whole rows of the grid's width, one after the other. Bands count from 0
// here and from 1 in GDAL, hence the `band + 1` below.
HRESULT RasterWriter::WriteRows(int band, int first, int count, const double* values) {
  if (!state_ || !state_->dataset) return Fail(E_UNEXPECTED, "The raster writer has no raster open.");
  const CellGrid& grid = state_->grid;
  if (band < 0 || band >= GDALGetRasterCount(state_->dataset.get()) || first < 0 || count < 0 ||
      first + count > grid.height) {
    return Fail(E_INVALIDARG, "Rows {} to {} of band {} lie outside the raster.", first, first + count, band);
  }
  // A copy, because no-data cells are replaced in it and the caller's values must stay as they
  // are.
  std::vector<double> stored(values, values + static_cast<size_t>(count) * grid.width);
  for (double& value : stored) {
    if (IsNoData(value)) value = state_->no_data;
  }
  if (GDALRasterIO(GDALGetRasterBand(state_->dataset.get(), band + 1), GF_Write, 0, first, grid.width, count,
                   stored.data(), grid.width, count, GDT_Float64, 0, 0) != CE_None) {
    return FailFromGdal(fmt::format("Cannot write the raster '{}'", state_->target.Text()));
  }
  // The tiles of rows that are whole are compressed now, while the caller makes the next rows.
  const bool whole_tiles = (first + count) % kBlockSide == 0 || first + count == grid.height;
  // The tiles hold the bands side by side, so they are complete only once the last band has its
  // rows. For the early flush to help, a caller writes a strip of rows for the bands in order
  // before going on to the next strip.
  if (state_->layout == RasterLayout::kCompressedTiles && whole_tiles &&
      band + 1 == GDALGetRasterCount(state_->dataset.get())) {
    CPLErrorReset();
    GDALFlushCache(state_->dataset.get());
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
      return FailFromGdal(fmt::format("Cannot write the raster '{}'", state_->target.Text()));
    }
  }
  return S_OK;
}

// Ends the writing whether it succeeds or not: the work file and the state are gone afterwards,
// and a second call gives E_UNEXPECTED.
HRESULT RasterWriter::Commit() {
  if (!state_ || !state_->dataset) return Fail(E_UNEXPECTED, "The raster writer has no raster open.");
  State& state = *state_;
  const RasterLayout layout = state.layout;
  CPLErrorReset();
  // Flushed before the test below, so that a full disk, say, is noticed while the target does not
  // exist yet.
  GDALFlushCache(state.dataset.get());
  HRESULT hr = S_OK;
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    hr = FailFromGdal(fmt::format("Cannot write the raster '{}'", state.target.Text()));
  } else if (layout == RasterLayout::kCloudOptimised) {
    hr = CopyAsCloudOptimised(state.dataset.get(), state.target);
  }
  // The copy reads from this dataset, so it is closed after that. It must be closed before the
  // move, since a TIFF is complete only then and Windows does not move an open file.
  state.dataset.reset();
  if (SUCCEEDED(hr) && layout != RasterLayout::kCloudOptimised) hr = state.work.MoveTo(state.target);
  // Removes the source of the cloud-optimised copy, or what is left after a failure. After a
  // successful move there is nothing to delete.
  IgnoreFailure(state.work.Delete());
  state_.reset();
  return hr;
}

HRESULT WriteCells(const FileSystemPath& target, const Cells& cells, PixelType type, double no_data,
                   RasterLayout layout) {
  RasterWriter writer;
  RETURN_IF_FAILED(writer.Create(target, cells.grid, cells.BandCount(), type, no_data, layout));
  for (int band = 0; band < cells.BandCount(); ++band) {
    // Strips as high as a tile keep the copy made in `WriteRows` small. With a block side of 256,
    // a grid of 600 rows goes in strips of 256, 256 and 88.
    for (int first = 0; first < cells.grid.height; first += RasterWriter::kBlockSide) {
      const int count = std::min(RasterWriter::kBlockSide, cells.grid.height - first);
      RETURN_IF_FAILED(writer.WriteRows(band, first, count,
                                        cells.bands[band].data() + static_cast<size_t>(first) * cells.grid.width));
    }
  }
  return writer.Commit();
}

// Joins rasters given from north to south into one that covers `grid`. They must have its width,
// agree in band count and type, and add up to exactly its rows.
HRESULT JoinRows(const std::vector<FileSystemPath>& bands, const CellGrid& grid, const FileSystemPath& target) {
  RETURN_IF_FAILED(grid.Check());
  if (bands.empty()) return Fail(E_INVALIDARG, "There are no rasters to join.");
  if (target.Exists()) return Fail(E_ALREADYEXISTS, "'{}' exists already.", target.Text());
  // `opened` owns the datasets and `sources` holds the plain handles. Both are declared before the
  // virtual raster, which reads from the sources until it is closed, so they outlive it.
  std::vector<DatasetHandle> opened;
  std::vector<GDALDatasetH> sources;
  int height = 0;
  for (const FileSystemPath& band : bands) {
    DatasetHandle dataset;
    RETURN_IF_FAILED(OpenForReading(band, dataset));
    // The first raster is compared with itself; the later ones must match it.
    GDALDatasetH first = sources.empty() ? dataset.get() : sources.front();
    if (GDALGetRasterXSize(dataset.get()) != grid.width ||
        GDALGetRasterCount(dataset.get()) != GDALGetRasterCount(first) ||
        GDALGetRasterDataType(GDALGetRasterBand(dataset.get(), 1)) !=
            GDALGetRasterDataType(GDALGetRasterBand(first, 1))) {
      return Fail(E_INVALIDARG, "The raster '{}' does not match the rasters above it.", band.Text());
    }
    height += GDALGetRasterYSize(dataset.get());
    sources.push_back(dataset.get());
    opened.push_back(std::move(dataset));
  }
  if (height != grid.height)
    return Fail(E_INVALIDARG, "The rasters hold {} rows of the {} to join.", height, grid.height);
  if (IsTopOf(sources.front(), grid)) {
    // S_OK means the target is written. A failure is passed on, and any other success code falls
    // through to the virtual raster below.
    const HRESULT stitched = StitchTiles(bands, target);
    RETURN_IF_FAILED(stitched);
    if (stitched == S_OK) return S_OK;
  }
  // A virtual raster that stacks them, each below the last.
  const int width = grid.width;
  const int band_count = GDALGetRasterCount(sources.front());
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(sources.front(), 1));
  DatasetHandle joined(GDALCreate(GDALGetDriverByName("VRT"), "", width, height, 0, type, nullptr));
  if (!joined) return FailFromGdal("Cannot join the rasters");
  std::array<double, 6> to_map = GeoTransformOf(grid);
  GDALSetGeoTransform(joined.get(), to_map.data());
  if (const OgrReferencePtr reference = ToOgr(grid.extent.spatial_reference)) {
    GDALSetSpatialRef(joined.get(), OGRSpatialReference::ToHandle(reference.get()));
  }
  for (int band = 1; band <= band_count; ++band) {
    if (GDALAddBand(joined.get(), type, nullptr) != CE_None) return FailFromGdal("Cannot join the rasters");
    GDALRasterBandH joined_band = GDALGetRasterBand(joined.get(), band);
    // The value comes from the first raster and is set on the joined band, so that cells without
    // data are still known as such in the copy.
    int has_no_data = 0;
    const double no_data = GDALGetRasterNoDataValue(GDALGetRasterBand(sources.front(), band), &has_no_data);
    if (has_no_data) GDALSetRasterNoDataValue(joined_band, no_data);
    int top = 0;
    for (GDALDatasetH source : sources) {
      const int rows = GDALGetRasterYSize(source);
      // Copies the source's full window to the same columns, starting at row `top`. For sources of
      // 300 and 200 rows, the second lands on rows 300 to 499.
      if (VRTAddSimpleSource(joined_band, GDALGetRasterBand(source, band), 0, 0, width, rows, 0, top, width, rows,
                             "near", VRT_NODATA_UNSET) != CE_None) {
        return FailFromGdal("Cannot join the rasters");
      }
      top += rows;
    }
  }
  return CopyAsCloudOptimised(joined.get(), target);
}

// Spaces around the name and its case do not matter: ` JPG ` gives `kJpeg`. On failure `format` is
// left unchanged.
HRESULT ParseCellFormat(std::string_view name, CellFormat& format) {
  const std::string text = ToLower(Trim(name));
  if (text == "tiff" || text == "tif" || text == "geotiff") {
    format = CellFormat::kGeoTiff;
  } else if (text == "png") {
    format = CellFormat::kPng;
  } else if (text == "jpg" || text == "jpeg") {
    format = CellFormat::kJpeg;
  } else {
    return Fail(E_INVALIDARG, "Cells are given as tiff, png or jpg, not as '{}'.", name);
  }
  return S_OK;
}

// Builds the cells as a dataset in memory, lets a GDAL driver encode it into a memory file, and
// takes the bytes from there. Types that the image format cannot hold are refused first, so that
// values are not silently clipped.
HRESULT EncodeCells(const Cells& cells, PixelType type, CellFormat format, double no_data, std::string& bytes,
                    NoDataCells shown) {
  RETURN_IF_FAILED(cells.grid.Check());
  GDALDataType stored = ToGdal(type);
  if (format == CellFormat::kJpeg && stored != GDT_Byte) {
    return Fail(E_INVALIDARG, "Cells of type {} do not fit in a JPEG image; ask for a tiff.",
                RasterUtil::ConvertPixelType(type));
  }
  if (format == CellFormat::kPng && stored != GDT_Byte && stored != GDT_UInt16) {
    return Fail(E_INVALIDARG, "Cells of type {} do not fit in a PNG image; ask for a tiff.",
                RasterUtil::ConvertPixelType(type));
  }
  InitializeGdal();
  // PNG and JPEG get no declared no-data value here, so their empty cells are simply written as 0.
  const double written_no_data = format == CellFormat::kGeoTiff ? no_data : 0;
  DatasetHandle memory;
  // With one or three bands the extra one makes grey with alpha or RGB with alpha. A PNG of two or
  // four bands already has its last read as alpha, and it has no room for a fifth.
  const bool transparent = format == CellFormat::kPng && shown == NoDataCells::kTransparent &&
                           (cells.BandCount() == 1 || cells.BandCount() == 3);
  // Opaque is the largest value of the stored type: 255 in 8 bits and 65535 in 16.
  RETURN_IF_FAILED(CellsToMemory(transparent ? WithAlphaBand(cells, stored == GDT_Byte ? 255 : 65535) : cells, stored,
                                 format == CellFormat::kGeoTiff ? std::optional(no_data) : std::nullopt,
                                 written_no_data, memory));
  const char* driver = format == CellFormat::kGeoTiff ? "GTiff" : format == CellFormat::kPng ? "PNG" : "JPEG";
  const std::string path = VsiMemoryPath(format == CellFormat::kGeoTiff ? ".tif" : ".img");
  OptionList options;
  if (format == CellFormat::kGeoTiff) options.Add("COMPRESS=DEFLATE");
  DatasetHandle encoded(
      GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), memory.get(), FALSE, options.list, nullptr, nullptr));
  if (!encoded) return FailFromGdal("Cannot encode the cells");
  // Closing finishes the file in memory; its buffer is complete only after this.
  encoded.reset();
  // The PNG and JPEG drivers write their georeferencing beside the image, which is not wanted here.
  VSIUnlink((path + ".aux.xml").c_str());
  return TakeMemoryFile(path, bytes);
}

}  // namespace zandrel
