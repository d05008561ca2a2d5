/*
 * Names, makes and opens the tables that keep the errors of validation rules, one table for each
 * of four error types. PrepareErrorTables has to run before an evaluation writes errors, since
 * OpenErrorTable opens only what is there and otherwise answers S_FALSE. What a new table holds
 * depends on the geodatabase's feature classes: they supply the reference of its shapes and decide
 * whether it gets a level field.
 */
#include <fmt/format.h>

#include <functional>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/geodatabase/rules/internal/rule_support.h"

// The tables of the errors that validation rules find.
namespace zandrel {
namespace {

using namespace attribute_rules;

// ErrorTableName uses an error type's value as a place in this array, and ShapeOf does the same
// with its own, so both must follow the order of the enumeration.
constexpr std::pair<ValidationErrorType, std::string_view> kErrorTypes[] = {
    {ValidationErrorType::kObject, "object"},
    {ValidationErrorType::kPoint, "point"},
    {ValidationErrorType::kLine, "line"},
    {ValidationErrorType::kPolygon, "polygon"},
};

GeometryType ShapeOf(ValidationErrorType type) {
  constexpr GeometryType kShapes[] = {GeometryType::kNull, GeometryType::kPoint, GeometryType::kPolyline,
                                      GeometryType::kPolygon};
  return kShapes[static_cast<int>(type)];
}

// The geodatabase's first feature class, in the order of its names, that `matches`; null when none does.
HRESULT FindFeatureClass(Workspace& workspace, const std::function<bool(const Table&)>& matches, TablePtr& found) {
  // The search succeeds whether or not a class matches, so callers test the table. A class that
  // cannot be opened ends the search with its error instead of being passed over.
  found.reset();
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace.GetDatasetNames(DatasetType::kFeatureClass, names));
  for (const DatasetName& name : names) {
    if (workspace.ExcludesDataset(name)) continue;
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(name.name, table));
    if (matches(*table)) {
      found = std::move(table);
      return S_OK;
    }
  }
  return S_OK;
}

// The reference of the error tables: that of the geodatabase's first feature class that has one.
HRESULT ErrorReference(Workspace& workspace, SpatialReference& reference) {
  TablePtr found;
  RETURN_IF_FAILED(FindFeatureClass(
      workspace, [](const Table& table) { return !table.GetGeometryDef().spatial_reference.IsUnknown(); }, found));
  // Without such a class the caller's reference is left as it was.
  if (found) reference = found->GetGeometryDef().spatial_reference;
  return S_OK;
}

}  // namespace

HRESULT GetErrorTypeFromJSONString(std::string_view text, ValidationErrorType& type) {
  return FromWord(kErrorTypes, text, "error type", type);
}

std::string ErrorTableName(ValidationErrorType type) {
  // The first letter is raised by its place in ASCII: 'p' is 112, less 97 and plus 65 is 80, 'P',
  // which gives "GDB_ValidationPointErrors". Each word must therefore begin with a lower-case
  // letter.
  std::string kind(kErrorTypes[static_cast<int>(type)].second);
  kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
  return "GDB_Validation" + kind + "Errors";
}

HRESULT IsFloorAware(Workspace& workspace, bool& floor_aware) {
  TablePtr found;
  RETURN_IF_FAILED(FindFeatureClass(
      workspace,
      [](const Table& table) {
        return table.GetGeometryDef().type == GeometryType::kPolygon && table.FindField(kLevelIdField) >= 0;
      },
      found));
  // One polygon class with the level field is enough.
  floor_aware = found != nullptr;
  return S_OK;
}

HRESULT OpenErrorTable(Workspace& workspace, ValidationErrorType type, TablePtr& table) {
  table.reset();
  DatasetName found;
  const std::string name = ErrorTableName(type);
  const HRESULT hr = workspace.FindDataset(name, DatasetType::kAny, found);
  RETURN_IF_FAILED(hr);
  // S_FALSE is a success code and passes RETURN_IF_FAILED, so callers look at the table, which is
  // null here.
  if (hr == S_FALSE) return S_FALSE;
  return workspace.OpenTable(name, table);
}

HRESULT PrepareErrorTables(Workspace& workspace) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireDatabase(workspace, database));
  bool floor_aware = false;
  SpatialReference reference;
  RETURN_IF_FAILED(IsFloorAware(workspace, floor_aware));
  RETURN_IF_FAILED(ErrorReference(workspace, reference));
  for (const auto& [type, word] : kErrorTypes) {
    TablePtr table;
    RETURN_IF_FAILED(OpenErrorTable(workspace, type, table));
    // A table that is already there is left alone, so this can run again and makes only the
    // missing ones.
    if (table) continue;
    // The 38 characters of the global ID hold a GUID in braces: 32 digits, 4 hyphens and 2 braces.
    Fields fields = {
        {std::string(kRuleNameField), FieldType::kString, 128},
        {std::string(kOriginTableField), FieldType::kString, 256},
        {.name = std::string(kOriginObjectIdField), .type = FieldType::kBigInteger},
        {std::string(kOriginGlobalIdField), FieldType::kString, 38},
        {std::string(kErrorMessageField), FieldType::kString, 1024},
    };
    if (floor_aware) fields.push_back({std::string(kLevelIdField), FieldType::kString, 255});
    // Object errors have no shape, so their table gets no shape field and WriteError skips the
    // shape.
    if (ShapeOf(type) != GeometryType::kNull) {
      fields.push_back({.name = "Shape", .type = FieldType::kGeometry, .geometry = {ShapeOf(type), reference}});
    }
    RETURN_IF_FAILED(workspace.CreateSystemTable(ErrorTableName(type), fields, table));
    if (workspace.Kind() == WorkspaceKind::kEnterprise) RETURN_IF_FAILED(table->SetArchiving(true));
  }
  return S_OK;
}

}  // namespace zandrel
