/*
 * Reads the cell size, the clipping extent and the variable names of a request into the
 * CostContext. A setting that is absent leaves the context as it was. The cell size comes first
 * and is the only one that can fail the call, so on failure the extent and the variable filter are
 * untouched.
 */
#include "analysis/rasteranalysis/request_settings.h"

#include <cmath>
#include <optional>

#include "analysis/rasteranalysis/task_document.h"
#include "platform/geometry/geometry_json.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// A cell size that the request gives must be a positive number: any other would price the work at the raster's own
// cells, or at none, without a word.
HRESULT ReadCellSizeMember(const JsonObject& size, std::string_view name, std::optional<double>& value) {
  const JsonValue* member = size.Find(name);
  // An absent or null member is no error and leaves `value` empty.
  if (!member || member->IsNull()) return S_OK;
  const std::optional<double> number = member->IsNumber() ? member->AsDouble() : std::nullopt;
  if (!number || !std::isfinite(*number) || *number <= 0) {
    return RasterUtil::ChainError(E_INVALIDARG, "Invalid outputCellsize: the cell size is not a positive number",
                                  std::string(name) + ": " + member->ToString());
  }
  value = number;
  return S_OK;
}

HRESULT ReadOutputCellsize(CostContext& context, const JsonObject& parameters) {
  const std::optional<JsonObject> size = JsonObjectFromValue(parameters["outputCellsize"]);
  if (!size) return S_OK;
  std::optional<double> x, y, distance;
  // All three are checked before any is used, so a bad "distance" is refused even beside a good
  // "x" and "y". The pair wins over "distance"; "x" alone sets nothing.
  RETURN_IF_FAILED(ReadCellSizeMember(*size, "x", x));
  RETURN_IF_FAILED(ReadCellSizeMember(*size, "y", y));
  RETURN_IF_FAILED(ReadCellSizeMember(*size, "distance", distance));
  if (x && y) {
    context.cell_x = *x;
    context.cell_y = *y;
  } else if (distance) {
    context.cell_x = context.cell_y = *distance;
  }
  return S_OK;
}

}  // namespace

HRESULT ReadRequestSettings(CostContext& context, const JsonObject& parameters) {
  RETURN_IF_FAILED(ReadOutputCellsize(context, parameters));
  if (const std::optional<JsonObject> clip = JsonObjectFromValue(parameters["clipSetting"])) {
    Geometry polygon;
    const std::optional<JsonObject> geometry = JsonObjectFromValue((*clip)["ClippingGeometry"]);
    if (geometry && SUCCEEDED(FromJson(*geometry, polygon)) && polygon.Type() == GeometryType::kPolygon) {
      // Only the bounding box of the polygon is kept. Geometry that is not a polygon is passed
      // over.
      context.extent = polygon.Extent();
    }
  }
  const JsonValue& variables = parameters["variables"];
  std::string text = variables.IsString() ? variables.Text() : std::string();
  // An array becomes JSON text, whose brackets and quotes ListItems then strips.
  if (variables.AsObject() || variables.AsArray()) text = variables.ToString();
  if (std::vector<std::string> names = ListItems(text); !names.empty()) context.variable_filter = std::move(names);
  return S_OK;
}

std::vector<std::string> ListItems(const std::string& text) {
  std::vector<std::string> items;
  std::string piece;
  // The added comma closes the last piece. Both a,b and ["a","b"] give a and b, as blank pieces
  // are dropped.
  for (const char c : text + ",") {
    if (c == ',' || c == '[' || c == ']' || c == '"') {
      if (!Trim(piece).empty()) items.push_back(Trim(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  return items;
}

}  // namespace zandrel
