#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/table.h"

// Making and filling the fields of editor tracking. A role whose name is empty is passed over.
namespace zandrel {

struct EditorTrackingRole {
  std::string EditorTracking::*field;
  FieldType type;
};

// In the order in which their fields are added to a table.
inline constexpr EditorTrackingRole kEditorTrackingRoles[] = {{&EditorTracking::creation_date_field, FieldType::kDate},
                                                              {&EditorTracking::creator_field, FieldType::kString},
                                                              {&EditorTracking::edit_date_field, FieldType::kDate},
                                                              {&EditorTracking::editor_field, FieldType::kString}};

// A name that the table has becomes the first free one of "<name>_1" to "<name>_1000"; E_UNEXPECTED when there is none.
HRESULT MakeFieldNameUnique(const Table& table, std::string& name);

// Adds none unless all the names are valid and differ.
HRESULT AddEditorTrackingFields(Table& table, const EditorTracking& names);

// Puts every row down to `user` and the present time. The table must have the fields.
HRESULT FillEditorTrackingFields(Table& table, const EditorTracking& names, std::string_view user);

}  // namespace zandrel
