/*
 * Moves cells between GDAL datasets and vectors of doubles in which NaN stands for no data. To
 * read, a dataset is opened, its grid is taken from its geotransform, and its bands are read into
 * cells that already carry that grid or a window of it. The other way, cells are written to a
 * dataset in memory that GDAL's algorithms can take as input.
 */
#include "platform/raster/internal/gdal_cells.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geometry/gdal_support.h"

namespace zandrel {

// Cells narrower than a byte take a whole one. Signed bytes widen to 16 bits, as GDT_Byte is
// unsigned and would lose the negative values.
GDALDataType ToGdal(PixelType type) {
  switch (type) {
    case PixelType::kU1:
    case PixelType::kU2:
    case PixelType::kU4:
    case PixelType::kU8:
      return GDT_Byte;
    case PixelType::kS8:
    case PixelType::kS16:
      return GDT_Int16;
    case PixelType::kU16:
      return GDT_UInt16;
    case PixelType::kU32:
      return GDT_UInt32;
    case PixelType::kS32:
      return GDT_Int32;
    case PixelType::kF64:
      return GDT_Float64;
    default:
      return GDT_Float32;
  }
}

// The origin is the top left corner, so the row step is negative. The two zeros are the rotation
// terms.
std::array<double, 6> GeoTransformOf(const CellGrid& grid) {
  return {grid.extent.xmin, grid.CellWidth(), 0, grid.extent.ymax, 0, -grid.CellHeight()};
}

HRESULT OpenForReading(const FileSystemPath& raster, DatasetHandle& dataset) {
  // Tested first so that a missing file gets its own error code; it also keeps GDAL from taking
  // the text for one of its connection strings.
  if (!raster.IsFile()) return Fail(E_FILENOTFOUND, "The raster '{}' does not exist.", raster.Text());
  InitializeGdal();
  dataset.reset(GDALOpenEx(raster.Native().c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
  if (!dataset) return FailFromGdal(fmt::format("Cannot open the raster '{}'", raster.Text()));
  if (GDALGetRasterCount(dataset.get()) == 0) return Fail(E_FAIL, "The raster '{}' has no bands.", raster.Text());
  return S_OK;
}

// The caller sets the grid beforehand: it sizes the vectors and the window read, which is not
// scaled. A failure can leave earlier bands filled, so the cells are of use only on success.
HRESULT ReadBands(GDALDatasetH dataset, const std::string& name, Cells& cells, int left, int top) {
  const int band_count = GDALGetRasterCount(dataset);
  cells.bands.assign(band_count, std::vector<double>(cells.grid.CellCount()));
  for (int band = 0; band < band_count; ++band) {
    GDALRasterBandH handle = GDALGetRasterBand(dataset, band + 1);
    std::vector<double>& values = cells.bands[band];
    if (GDALRasterIO(handle, GF_Read, left, top, cells.grid.width, cells.grid.height, values.data(), cells.grid.width,
                     cells.grid.height, GDT_Float64, 0, 0) != CE_None) {
      return FailFromGdal(fmt::format("Cannot read the cells of the raster '{}'", name));
    }
    int has_no_data = 0;
    // The number means nothing unless the flag is set, since GDAL returns one even for a band
    // without a no-data value.
    const double no_data = GDALGetRasterNoDataValue(handle, &has_no_data);
    if (!has_no_data) continue;
    for (double& value : values) {
      if (value == no_data || (std::isnan(no_data) && std::isnan(value)))
        value = std::numeric_limits<double>::quiet_NaN();
    }
  }
  return S_OK;
}

HRESULT GridOf(GDALDatasetH dataset, const std::string& name, CellGrid& grid) {
  std::array<double, 6> to_map{};
  // A raster without a position gets cells of one unit with its top at 0, so 300 x 200 cells span
  // x from 0 to 300 and y from -200 to 0. GDAL's own default has y growing with the rows, which
  // the next test would refuse.
  if (GDALGetGeoTransform(dataset, to_map.data()) != CE_None) to_map = {0, 1, 0, 0, 0, -1};
  if (to_map[2] != 0 || to_map[4] != 0 || to_map[1] <= 0 || to_map[5] >= 0) {
    return Fail(E_NOTIMPL, "The raster '{}' is turned or flipped; only rasters with north up are read by cell.", name);
  }
  grid.width = GDALGetRasterXSize(dataset);
  grid.height = GDALGetRasterYSize(dataset);
  grid.extent = {to_map[0], to_map[3] + to_map[5] * grid.height, to_map[0] + to_map[1] * grid.width, to_map[3],
                 FromOgr(static_cast<const OGRSpatialReference*>(GDALGetSpatialRef(dataset)))};
  return grid.Check();
}

OptionList::~OptionList() { CSLDestroy(list); }

// CSLAddString copies the text and may move the list, so its result must replace the old pointer.
// The string is built because a view need not end in a null character, as GDAL requires.
OptionList& OptionList::Add(std::string_view option) {
  list = CSLAddString(list, std::string(option).c_str());
  return *this;
}

// Seventeen significant digits are enough for a double to be read back unchanged.
OptionList& OptionList::Add(double number) { return Add(fmt::format("{:.17g}", number)); }

HRESULT CellsToMemory(const Cells& cells, GDALDataType type, std::optional<double> no_data, double stored_no_data,
                      DatasetHandle& dataset) {
  InitializeGdal();
  // The MEM driver keeps the cells in the dataset itself, so they are gone once the handle closes.
  dataset.reset(GDALCreate(GDALGetDriverByName("MEM"), "", cells.grid.width, cells.grid.height, cells.BandCount(), type,
                           nullptr));
  if (!dataset) return FailFromGdal("Cannot hold the cells");
  std::array<double, 6> to_map = GeoTransformOf(cells.grid);
  GDALSetGeoTransform(dataset.get(), to_map.data());
  if (const OgrReferencePtr reference = ToOgr(cells.grid.extent.spatial_reference)) {
    GDALSetSpatialRef(dataset.get(), OGRSpatialReference::ToHandle(reference.get()));
  }
  // A few rows at a time, so that the cells are not copied whole once more on the way.
  const int rows = static_cast<int>(std::clamp<int64_t>((1 << 20) / cells.grid.width, 1, cells.grid.height));
  std::vector<double> values;
  for (int band = 0; band < cells.BandCount(); ++band) {
    GDALRasterBandH handle = GDALGetRasterBand(dataset.get(), band + 1);
    bool has_no_data = false;
    for (int first = 0; first < cells.grid.height; first += rows) {
      const int count = std::min(rows, cells.grid.height - first);
      const auto begin = cells.bands[band].begin() + static_cast<ptrdiff_t>(first) * cells.grid.width;
      // No-data cells are replaced in this copy, as the caller's cells are const. GDAL converts
      // the doubles to `type` while writing, and an integer type has no NaN, so the replacement
      // must come first.
      values.assign(begin, begin + static_cast<ptrdiff_t>(count) * cells.grid.width);
      for (double& value : values) {
        if (!IsNoData(value)) continue;
        value = stored_no_data;
        has_no_data = true;
      }
      if (GDALRasterIO(handle, GF_Write, 0, first, cells.grid.width, count, values.data(), cells.grid.width, count,
                       GDT_Float64, 0, 0) != CE_None) {
        return FailFromGdal("Cannot hold the cells");
      }
    }
    // Decided for each band once all its rows are written. A band without gaps names no value, so
    // a real cell that happens to equal `no_data` is not taken for a gap.
    if (no_data && has_no_data) GDALSetRasterNoDataValue(handle, *no_data);
  }
  return S_OK;
}

}  // namespace zandrel
