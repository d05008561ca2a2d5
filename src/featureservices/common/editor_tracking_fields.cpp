/*
 * Adds editor tracking columns to a table and fills them, going through kEditorTrackingRoles,
 * where each role points to its name in EditorTracking and has a field type. A role whose name is
 * empty is left out. The filling finds its columns by name, so they must be in the table before it
 * runs.
 */
#include "featureservices/common/editor_tracking_fields.h"

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/geodatabase/field_checker.h"

namespace zandrel {
namespace {

constexpr int kMaxFieldSuffix = 1000;
constexpr int kUserNameLength = 255;

Field CreateEditorTrackingField(const std::string& name, FieldType type) {
  return {name, type, type == FieldType::kString ? kUserNameLength : 0};
}

}  // namespace

HRESULT MakeFieldNameUnique(const Table& table, std::string& name) {
  const std::string base = name;
  // The bare name is tried first, then "base_1" up to "base_1000". If the table has them all, the
  // call fails and `name` keeps the last one tried.
  for (int suffix = 1; table.FindField(name) >= 0; ++suffix) {
    if (suffix > kMaxFieldSuffix) return Fail(E_UNEXPECTED, "No name is left for another field called '{}'.", base);
    name = fmt::format("{}_{}", base, suffix);
  }
  return S_OK;
}

HRESULT AddEditorTrackingFields(Table& table, const EditorTracking& names) {
  Fields fields;
  for (const EditorTrackingRole& role : kEditorTrackingRoles) {
    if (!(names.*role.field).empty()) fields.push_back(CreateEditorTrackingField(names.*role.field, role.type));
  }
  // The names are checked together before the first field is added, so a rejected one leaves the
  // table unchanged.
  RETURN_IF_FAILED(FieldChecker(table.GetWorkspace().Kind()).Check(fields));
  for (const Field& field : fields) RETURN_IF_FAILED(table.AddField(field));
  return S_OK;
}

HRESULT FillEditorTrackingFields(Table& table, const EditorTracking& names, std::string_view user) {
  // Read once, so that the date fields of all rows get the same moment.
  const FieldValue now = UtcNow();
  std::vector<Assignment> assignments;
  for (const EditorTrackingRole& role : kEditorTrackingRoles) {
    if ((names.*role.field).empty()) continue;
    assignments.push_back({names.*role.field, role.type == FieldType::kDate ? now : FieldValue(std::string(user))});
  }
  int64_t count = 0;
  return assignments.empty() ? S_OK : table.UpdateRows({}, assignments, Stamping::kLeave, count);
}

}  // namespace zandrel
