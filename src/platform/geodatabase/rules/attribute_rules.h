#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/envelope.h"

// Attribute rules: catalog items that tie an SQL expression over one row of a table to that table. A calculation rule
// fills a field with the expression's value, a validation rule finds the rows for which it is not true and writes an
// error feature for each, and a constraint rule is kept for the editors that enforce it. The expression may use only
// the row's own fields and the plain functions of `CheckRequestSql`.
namespace zandrel {

enum class AttributeRuleType { kCalculation = 0, kConstraint = 1, kValidation = 2 };
// "calculation", "constraint", "validation"; GDB_E_INVALID_REQUEST_VALUE for another word.
HRESULT AttributeRuleTypeFromText(std::string_view text, AttributeRuleType& type);
std::string_view ToText(AttributeRuleType type);

struct AttributeRule {
  std::string table;  // As the workspace names it.
  std::string name;
  AttributeRuleType type = AttributeRuleType::kValidation;
  std::string expression;
  std::string field;          // That a calculation fills.
  std::string error_message;  // That a validation's error features carry.
};

// {"table", "name", "type", "expression", "field", "errorMessage"}; E_INVALIDARG for a member missing or of the wrong
// kind.
HRESULT AttributeRuleFromJson(const JsonObject& json, AttributeRule& rule);
JsonObject ToJson(const AttributeRule& rule);

// Checks the rule against its table (GDB_E_INVALID_SQL for an expression that reaches beyond its row,
// GDB_E_FIELD_NOT_FOUND for a calculation's missing field) and stores it; a rule of the same table and name is
// replaced.
HRESULT AddAttributeRule(Workspace& workspace, const AttributeRule& rule);
// The rules of a table in the order in which they were added; of all tables when `table` is empty.
HRESULT ReadAttributeRules(Workspace& workspace, std::string_view table, std::vector<AttributeRule>& rules);

// What kind of rule found an error, and which table keeps it: one error table for each kind of shape.
enum class ValidationRuleType { kAttribute = 0 };
enum class ValidationErrorType { kObject = 0, kPoint = 1, kLine = 2, kPolygon = 3 };
// "attribute"; "object", "point", "line", "polygon". GDB_E_INVALID_REQUEST_VALUE for another word.
HRESULT GetRuleTypeFromJSONString(std::string_view text, ValidationRuleType& type);
HRESULT GetErrorTypeFromJSONString(std::string_view text, ValidationErrorType& type);
// "GDB_ValidationPointErrors" and so on.
std::string ErrorTableName(ValidationErrorType type);
// The field of an error table that tells on which floor the error lies, in a floor-aware geodatabase.
inline constexpr std::string_view kLevelIdField = "LEVEL_ID";
// A geodatabase is floor-aware when it has a floor layer: a polygon feature class with a "LEVEL_ID" field.
HRESULT IsFloorAware(Workspace& workspace, bool& floor_aware);
// S_FALSE, and null, while there is none. The error tables are made by `PrepareErrorTables`.
HRESULT OpenErrorTable(Workspace& workspace, ValidationErrorType type, TablePtr& table);
// Makes the error tables that are missing, archived so that a branch version keeps its own errors, and with LEVEL_ID
// where the geodatabase is floor-aware. Before editing starts, since no table can be made meanwhile.
HRESULT PrepareErrorTables(Workspace& workspace);

// Whether two names, qualified or not, name one table of the workspace.
bool NamesTable(Workspace& workspace, std::string_view name, std::string_view table);

// The rows to evaluate of a table, by its name; the selection of a request.
using RowSelection = std::map<std::string, std::vector<int64_t>>;

struct EvaluationRequest {
  std::vector<AttributeRuleType> rule_types;  // Calculation and validation.
  Envelope area;                              // Empty: everywhere. Tables without shapes are evaluated whole.
  RowSelection selection;                     // When not empty, only these rows are evaluated.
  std::vector<std::string> tables;            // The tables to evaluate.
  // Only the rows that a branch version changed against the default, which the caller finds; in the default, every
  // row.
  bool changes_in_version = false;
  std::optional<RowSelection> changed_rows;
};

struct EvaluationStatistics {
  int rules_evaluated = 0;
  int64_t rows_evaluated = 0;
  int64_t rows_calculated = 0;
  int errors_identified = 0;
  int64_t errors_cleared = 0;
};
// {"rulesEvaluated", "rowsEvaluated", "rowsCalculated", "errorsIdentified", "errorsCleared"}
JsonObject ToJson(const EvaluationStatistics& statistics);
// Adds the statistics to a result as "evaluationStatistics".
void AddEvaluationStatisticsToJSON(const EvaluationStatistics& statistics, JsonObject& result);

// Evaluates the rules of the request's types on the rows that it names, inside the caller's edit session. A
// calculation writes only the values that change; a validation first takes away the errors that the rule found before
// in the rows evaluated, and then writes one error feature for each row that breaks it. Needs `PrepareErrorTables`.
HRESULT EvaluateAttributeRules(Workspace& workspace, const EvaluationRequest& request,
                               EvaluationStatistics& statistics);

}  // namespace zandrel
