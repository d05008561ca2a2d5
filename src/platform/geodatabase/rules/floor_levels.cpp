/*
 * Fills the floor field of error features by searching the data layers around each shape. Both
 * entry points check the layer and share one loop, which reads the error rows one by one, looks
 * for a floor and updates a row when the value differs. They vary in whether the data feature must
 * contain the shape or need just be found by the search, and in whether rows that have a floor are
 * passed over. The pass for missing floors belongs after the other, or mere contact would settle
 * what containment could decide.
 */
#include "platform/geodatabase/rules/floor_levels.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geometry/projection.h"

namespace zandrel::FloorAwareErrorLayer {
namespace {

enum class Fit { kContains, kMeets };

// The floor of the first data feature that fits the shape; null when none does.
HRESULT FindFloor(const Geometry& shape, const DataLayers& data, Fit fit, FieldValue& floor) {
  floor = {};
  for (const auto& layer : data) {
    Table& table = *layer->feature_class;
    const int field = table.FindField(layer->floor_field);
    // A layer without the floor field or without shapes is passed over, not reported as an error.
    if (field < 0 || table.ShapeIndex() < 0) continue;
    Geometry projected;
    // Projected afresh from the original shape for each layer, since the layers may differ in
    // spatial reference.
    RETURN_IF_FAILED(Project(shape, table.GetGeometryDef().spatial_reference, projected));
    Cursor cursor;
    RETURN_IF_FAILED(table.Search({.geometry = projected}, cursor));
    Row row;
    HRESULT hr = S_OK;
    while ((hr = cursor.Next(row)) == S_OK) {
      const Geometry* unit = std::get_if<Geometry>(&row[table.ShapeIndex()]);
      if (!unit || IsNull(row[field])) continue;
      bool fits = true;
      // For kMeets a hit of the search is enough.
      if (fit == Fit::kContains) RETURN_IF_FAILED(unit->Contains(projected, fits));
      if (fits) {
        floor = row[field];
        return S_OK;
      }
    }
    RETURN_IF_FAILED(hr);
  }
  return S_OK;
}

HRESULT WriteFloors(const FloorAwareErrorLayerInfo& layer, const DataLayers& data, Fit fit, bool only_missing) {
  Table& errors = *layer.error_table;
  const int level = errors.FindField(layer.level_field);
  const int shape = errors.ShapeIndex();
  if (level < 0 || shape < 0) return Fail(E_INVALIDARG, "The error table '{}' has no floors.", errors.Name());
  std::vector<int64_t> ids;
  // The IDs are gathered first, so that no search over the table is open here while its rows are
  // updated.
  RETURN_IF_FAILED(errors.SelectObjectIds({}, ids));
  for (const int64_t id : ids) {
    Row row;
    RETURN_IF_FAILED(errors.GetRow(id, row));
    const Geometry* geometry = std::get_if<Geometry>(&row[shape]);
    if (!geometry || geometry->IsEmpty() || (only_missing && !IsNull(row[level]))) continue;
    FieldValue floor;
    RETURN_IF_FAILED(FindFloor(*geometry, data, fit, floor));
    if (IsNull(floor)) continue;
    // Converted before the comparison: an integer 3 would otherwise differ from a stored "3", and
    // the row would be written again on each run.
    if (errors.GetFields()[level].type == FieldType::kString) floor = TextOf(floor);
    if (floor == row[level]) continue;
    row[level] = floor;
    RETURN_IF_FAILED(errors.UpdateRow(row, Stamping::kLeave));
  }
  return S_OK;
}

}  // namespace

HRESULT ProcessErrorLayer(const std::shared_ptr<const FloorAwareErrorLayerInfo>& layer, const DataLayers& data) {
  if (!layer || !layer->error_table) return E_INVALIDARG;
  return WriteFloors(*layer, data, Fit::kContains, false);
}

HRESULT UpdateMissingUnitsOnLevelErrorGeometry(const std::shared_ptr<const FloorAwareErrorLayerInfo>& layer,
                                               const DataLayers& data) {
  if (!layer || !layer->error_table) return E_INVALIDARG;
  if (layer->error_type != ValidationErrorType::kPolygon) return S_OK;
  return WriteFloors(*layer, data, Fit::kMeets, true);
}

}  // namespace zandrel::FloorAwareErrorLayer
