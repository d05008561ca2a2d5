#pragma once

#include "platform/geodatabase/table.h"

namespace zandrel::DisplayFieldRepair {

// Gives every layer and standalone table of the map service document a display field that its table has: one that is
// empty or names a field the table lacks (for layers also one that names the area or length field) becomes the
// table's default display field, or else its object ID field. The document is saved only when something changed.
// Layers and tables whose table does not open are passed over. Only opening, saving and closing can fail.
HRESULT RefreshLayerFieldsForZDS(const FileSystemPath& msd);

// Whether `name` is the area or the length field of a feature class, comparing the column parts in any case.
bool IsAreaOrLengthField(const Table& table, std::string_view name);
bool HasField(const Table& table, std::string_view name);

}  // namespace zandrel::DisplayFieldRepair
