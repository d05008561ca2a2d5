/*
 * Carries a raster part order to a worker and back as a JSON document. The writing side stores the
 * fields as they are; the reading side gives missing numbers defaults that its own checks refuse,
 * so a part starts only with an existing part number, rows inside the grid and a full target path.
 */
#include "platform/stocktools/raster/raster_parts.h"

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

JsonObject GridToJson(const CellGrid& grid) {
  return {{"xmin", grid.extent.xmin},
          {"ymin", grid.extent.ymin},
          {"xmax", grid.extent.xmax},
          {"ymax", grid.extent.ymax},
          {"width", grid.width},
          {"height", grid.height},
          {"spatialReference", grid.extent.spatial_reference.ToWkt()}};
}

// Missing numbers become 0, and the grid's own Check then decides. Without WKT the grid keeps the
// spatial reference it came with.
HRESULT GridFromJson(const JsonValue& json, CellGrid& grid) {
  grid.extent.xmin = json["xmin"].AsDouble().value_or(0);
  grid.extent.ymin = json["ymin"].AsDouble().value_or(0);
  grid.extent.xmax = json["xmax"].AsDouble().value_or(0);
  grid.extent.ymax = json["ymax"].AsDouble().value_or(0);
  grid.width = json["width"].AsInt().value_or(0);
  grid.height = json["height"].AsInt().value_or(0);
  if (const std::string wkt = json["spatialReference"].Text(); !wkt.empty()) {
    RETURN_IF_FAILED(SpatialReference::FromWkt(wkt, grid.extent.spatial_reference));
  }
  return grid.Check();
}

}  // namespace

WorkerValue RasterPartOrder::ToWorkerValue() const {
  return {kRasterPartWorker,
          {{"rasterFunction", raster_function},
           {"functionArguments", function_arguments},
           {"grid", GridToJson(grid)},
           {"part", part},
           {"parts", parts},
           {"target", target},
           {"firstRow", first_row},
           {"rowCount", row_count}}};
}

HRESULT RasterPartOrder::FromWorkerValue(const WorkerValue& value, RasterPartOrder& order) {
  const JsonObject& document = value.document;
  order.raster_function = document["rasterFunction"].Text();
  order.function_arguments = document["functionArguments"].Text();
  // These defaults differ from those of the struct on purpose: a document without a part reads as
  // -1 of 0 and fails below, where the struct's 0 of 1 would pass.
  order.part = document["part"].AsInt().value_or(-1);
  order.parts = document["parts"].AsInt().value_or(0);
  order.target = document["target"].Text();
  order.first_row = document["firstRow"].AsInt().value_or(-1);
  order.row_count = document["rowCount"].AsInt().value_or(0);
  RETURN_IF_FAILED(GridFromJson(document["grid"], order.grid));
  if (order.parts < 1 || order.part < 0 || order.part >= order.parts) {
    return Fail(E_INVALIDARG, "The raster part {} of {} does not exist.", order.part, order.parts);
  }
  // An empty band is refused too, so the sender has to leave such parts out. In a grid of 100
  // rows, 10 rows from row 90 pass and 10 rows from row 91 do not.
  if (order.first_row < 0 || order.row_count < 1 || order.first_row + order.row_count > order.grid.height) {
    // Counted from 1 for the reader: part 0 of 4 is reported as 1 of 4.
    return Fail(E_INVALIDARG, "The raster part {} of {} names no rows of its grid.", order.part + 1, order.parts);
  }
  if (order.target.empty()) return Fail(E_INVALIDARG, "The raster part names no file to write.");
  // Its folder is the shared one of the whole task; a relative path would be the worker's own business.
  if (!FileSystemPath(order.target).IsFullPath()) {
    return Fail(E_INVALIDARG, "The raster part's file needs a full path without \"..\", not '{}'.", order.target);
  }
  return S_OK;
}

}  // namespace zandrel
