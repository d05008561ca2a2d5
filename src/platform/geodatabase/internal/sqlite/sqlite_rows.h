#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/geodatabase/field.h"

struct sqlite3_stmt;

// Values as a GeoPackage stores them.
namespace zandrel {

// Fails for a shape that is damaged.
HRESULT ReadColumn(sqlite3_stmt* statement, int column, const Field& field, FieldValue& value);

// The longest start of a stored shape that `StoredShapeKind` reads.
inline constexpr size_t kStoredShapeStart = 77;
// The kind of a stored shape, from its header and the type of its WKB; none for an empty or damaged one.
std::optional<GeometryDef> StoredShapeKind(std::string_view blob);

// How a geometry column stores its shapes.
struct ShapeColumn {
  int srs_id = 0;
  bool multi_part = false;  // Declared as a MULTI... type, so a single part is wrapped.
};

// `value` and `buffer` must stay as they are until the statement has run.
void BindColumn(sqlite3_stmt* statement, int index, const Field& field, const FieldValue& value, ShapeColumn column,
                std::string& buffer);

}  // namespace zandrel
