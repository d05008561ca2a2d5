#include "featureservices/hosteddata/editor_tracking_fields.h"

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/field_checker.h"

namespace zandrel {
namespace {

constexpr int kMaxFieldSuffix = 1000;
constexpr int kUserNameLength = 255;

Field CreateEditorTrackingField(const std::string& name, FieldType type) {
  return {name, type, type == FieldType::kString ? kUserNameLength : 0};
}

// Far faster than row by row. Each value is a text or a date, and the fields exist.
HRESULT AssignInOneStatement(Table& table, const std::vector<Assignment>& assignments) {
  std::vector<std::string> clauses;
  std::vector<FieldValue> texts;
  for (const Assignment& assignment : assignments) {
    const auto* date = std::get_if<int64_t>(&assignment.value);
    if (!date) texts.push_back(assignment.value);
    clauses.push_back(fmt::format("{} = {}", QuoteIdentifier(table.GetFields()[table.FindField(assignment.field)].name),
                                  date ? "TIMESTAMP " + QuoteText(FormatIsoDate(*date)) : "?"));
  }
  return table.GetWorkspace().ExecuteSql(
      fmt::format("UPDATE {} SET {}", QuoteIdentifier(table.StoredName()), Join(clauses, ", ")), texts);
}

}  // namespace

HRESULT MakeFieldNameUnique(const Table& table, std::string& name) {
  const std::string base = name;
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
  RETURN_IF_FAILED(FieldChecker(table.GetWorkspace().Kind()).Check(fields));
  for (const Field& field : fields) RETURN_IF_FAILED(table.AddField(field));
  return S_OK;
}

HRESULT FillEditorTrackingFields(Table& table, const EditorTracking& names, std::string_view user) {
  const FieldValue now = UtcNow();
  std::vector<Assignment> assignments;
  for (const EditorTrackingRole& role : kEditorTrackingRoles) {
    if ((names.*role.field).empty()) continue;
    assignments.push_back({names.*role.field, role.type == FieldType::kDate ? now : FieldValue(std::string(user))});
  }
  if (assignments.empty()) return S_OK;
  if (table.GetWorkspace().IsDatabase()) return AssignInOneStatement(table, assignments);
  int64_t count = 0;
  return table.UpdateRows({}, assignments, Stamping::kLeave, count);
}

}  // namespace zandrel
