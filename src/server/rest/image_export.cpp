/*
 * Cuts a grid of cells out of the raster of an image service and sends it as an encoded image.
 * ExportImageCells settles the format, and ReadGrid turns the bbox, the references and either an
 * image size or a cell size into a grid. The cells are then read over that grid and encoded. The
 * limit on cells is applied before any are read, first to the grid and then to the grid times the
 * bands.
 */
#include "server/rest/image_export.h"

#include <cmath>
#include <optional>
#include <vector>

#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/raster/dataset_reference.h"
#include "platform/raster/raster_cells.h"
#include "server/rest/layer_query.h"

namespace zandrel::server {
namespace {

// The envelope's own reference comes first, then "bboxSR", then that of the raster. Without a bbox
// the raster's extent is given in its own reference, and "bboxSR" changes nothing.
HRESULT ReadExtent(const Request& request, const RasterInfo& raster, Envelope& extent) {
  SpatialReference reference;
  RETURN_IF_FAILED(ReadSpatialReference(request, "bboxSR", reference));
  const std::string text = Trim(request.Parameter("bbox"));
  if (text.starts_with("{")) {
    JsonObject json;
    if (FAILED(JsonObject::Parse(text, json)) || FAILED(FromJson(json, extent)) || extent.IsEmpty()) {
      return Fail(E_INVALIDARG, "The bbox must be xmin,ymin,xmax,ymax or an envelope in JSON.");
    }
  } else {
    std::vector<double> numbers;
    RETURN_IF_FAILED(request.Numbers("bbox", numbers));
    if (numbers.empty()) {
      extent = raster.extent;
      return S_OK;
    }
    // The comparisons are negated so that a NaN, for which they are false, is refused as well.
    if (numbers.size() != 4 || !(numbers[0] < numbers[2]) || !(numbers[1] < numbers[3])) {
      return Fail(E_INVALIDARG, "The bbox must be xmin,ymin,xmax,ymax or an envelope in JSON.");
    }
    extent = {numbers[0], numbers[1], numbers[2], numbers[3]};
  }
  if (extent.spatial_reference.IsUnknown()) {
    extent.spatial_reference = reference.IsUnknown() ? raster.extent.spatial_reference : reference;
  }
  return S_OK;
}

HRESULT ReadCellSize(const Request& request, std::optional<Point>& cell_size) {
  const std::string text = Trim(request.Parameter("pixelSize"));
  // The size stays unset, which tells ReadGrid to use the raster's own cells.
  if (text.empty()) return S_OK;
  Point size;
  if (text.starts_with("{")) {
    JsonObject json;
    if (FAILED(JsonObject::Parse(text, json)) || !json["x"].AsDouble() || !json["y"].AsDouble()) {
      return Fail(E_INVALIDARG, "The pixelSize must be a number, x,y or {{\"x\", \"y\"}}.");
    }
    size = {*json["x"].AsDouble(), *json["y"].AsDouble()};
  } else {
    std::vector<double> numbers;
    RETURN_IF_FAILED(request.Numbers("pixelSize", numbers));
    if (numbers.size() != 1 && numbers.size() != 2) {
      return Fail(E_INVALIDARG, "The pixelSize must be a number, x,y or {{\"x\", \"y\"}}.");
    }
    // A single number is both first and last, so "10" gives cells of 10 by 10 and "10,20" cells 10
    // wide and 20 high.
    size = {numbers[0], numbers.back()};
  }
  if (!(size.x > 0) || !(size.y > 0)) return Fail(E_INVALIDARG, "The pixelSize must be above 0.");
  cell_size = size;
  return S_OK;
}

// The grid of the answer, in the image's reference.
HRESULT ReadGrid(const Request& request, const RasterInfo& raster, CellGrid& grid) {
  Envelope extent;
  RETURN_IF_FAILED(ReadExtent(request, raster, extent));
  SpatialReference image_reference;
  RETURN_IF_FAILED(ReadSpatialReference(request, "imageSR", image_reference));
  // The extent is projected before anything is measured, since the cell size and the counts of
  // columns and rows below are in the units of the image's reference.
  if (!image_reference.IsUnknown() && !(image_reference == extent.spatial_reference)) {
    Envelope projected;
    RETURN_IF_FAILED(Project(extent, image_reference, projected));
    extent = projected;
  }
  std::optional<Point> cell_size;
  RETURN_IF_FAILED(ReadCellSize(request, cell_size));
  std::vector<double> size;
  RETURN_IF_FAILED(request.Numbers("size", size));
  if (!size.empty()) {
    if (cell_size) return Fail(E_INVALIDARG, "Give either a size or a pixelSize, not both.");
    // The product is one of doubles, so 100000,100000 makes 10,000,000,000 and is refused instead
    // of overflowing an int. As both sides are at least 1 and the product is within the limit,
    // each side fits the casts below.
    if (size.size() != 2 || size[0] < 1 || size[1] < 1 || size[0] != std::floor(size[0]) ||
        size[1] != std::floor(size[1]) || size[0] * size[1] > kMaxExportCells) {
      return Fail(E_INVALIDARG, "The size must be width,height in whole pixels, at most {} of them.", kMaxExportCells);
    }
    // The extent stays as it was asked for and the cells adapt to it, so they need not be square:
    // 200,100 over 1000 by 1000 units gives cells of 5 by 10.
    grid = {extent, static_cast<int>(size[0]), static_cast<int>(size[1])};
    return grid.Check();
  }
  if (!cell_size) {
    // The raster's cell size is in the units of its own reference and has to be converted when the
    // answer is in another.
    Point own = raster.pixel_size;
    if (!(extent.spatial_reference == raster.extent.spatial_reference)) {
      RETURN_IF_FAILED(
          ProjectCellSize(own.x, own.y, raster.extent.spatial_reference, extent.spatial_reference, raster.extent));
    }
    cell_size = own;
  }
  // Rounded to the nearest whole cell, but at least one, so that a tiny extent still gives an
  // image. A width of 104 with cells of 10 gives 10 columns, and the extent is then cut to 100.
  // The counts stay doubles until the limit has been checked, because a large one might not fit an
  // int.
  const double columns = std::max(1.0, std::round(extent.Width() / cell_size->x));
  const double rows = std::max(1.0, std::round(extent.Height() / cell_size->y));
  if (columns * rows > kMaxExportCells) {
    return Fail(E_INVALIDARG, "The image would have {} by {} cells; at most {} are given at once.", columns, rows,
                kMaxExportCells);
  }
  // Whole cells of the size asked for, from the extent's north-west corner.
  extent.xmax = extent.xmin + columns * cell_size->x;
  extent.ymin = extent.ymax - rows * cell_size->y;
  grid = {extent, static_cast<int>(columns), static_cast<int>(rows)};
  return grid.Check();
}

}  // namespace

HRESULT ExportImageCells(const ImageServer& image, const Request& request, Response& response) {
  const std::string answer = Trim(request.Parameter("f"));
  if (!answer.empty() && !EqualsNoCase(answer, "image")) {
    return Fail(E_INVALIDARG, "The cells are given as an image only (f=image), not as '{}'.", answer);
  }
  CellFormat format = CellFormat::kGeoTiff;
  if (const std::string name = request.Parameter("format"); !Trim(name).empty()) {
    RETURN_IF_FAILED(ParseCellFormat(name, format));
  }
  CellGrid grid;
  RETURN_IF_FAILED(ReadGrid(request, image.Info(), grid));
  // ReadGrid has checked the cells of one band only. A grid of 4000 by 4000 has 16,000,000 and
  // passes there, but with 3 bands it comes to 48,000,000 and is refused here.
  if (grid.CellCount() * image.Info().band_count > kMaxExportCells) {
    return Fail(E_INVALIDARG, "The image would have {} cells in its {} bands; at most {} are given at once.",
                grid.CellCount() * image.Info().band_count, image.Info().band_count, kMaxExportCells);
  }
  Cells cells;
  RETURN_IF_FAILED(ReadCells(image.RasterPath(), grid, cells));
  std::string bytes;
  // A transparent PNG lets what is drawn beneath the image show where it has no cells.
  const NoDataCells shown = request.Flag("transparent") ? NoDataCells::kTransparent : NoDataCells::kZero;
  RETURN_IF_FAILED(EncodeCells(cells, image.Info().pixel_type, format, image.NoDataValue(), bytes, shown));
  const char* type = format == CellFormat::kGeoTiff ? "image/tiff"
                     : format == CellFormat::kPng   ? "image/png"
                                                    : "image/jpeg";
  return response.SendBytes(std::move(bytes), type);
}

}  // namespace zandrel::server
