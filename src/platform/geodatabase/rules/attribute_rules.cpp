/*
 * Keeps attribute rules as items in the workspace's storage and runs them over the rows of tables.
 * AddAttributeRule tries a rule against its table before writing it. EvaluateAttributeRules later
 * has one RuleEvaluator read the rules of each requested table, pick the rows and run the rules on
 * them in batches. Calculations write changed rows back through the table; validations then
 * replace the errors kept for the rows, in tables that PrepareErrorTables must have made before.
 * The counts of a run gather in one EvaluationStatistics.
 */
#include "platform/geodatabase/rules/attribute_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/request_sql.h"
#include "platform/geodatabase/rules/internal/rule_support.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// A rule's expression as the engine runs it: read by the grammar of where clauses and written anew over the table's
// own fields, so that a stored rule cannot reach another table or run a statement.
HRESULT RuleSql(const Table& table, const AttributeRule& rule, std::string& sql) {
  // The expression is checked against the fields that the table has now, so a rule that reads a
  // field removed since it was stored fails here, before any statement runs.
  RETURN_IF_FAILED(WriteWhereClause(rule.expression, table.GetFields(), table.Name(), sql));
  sql = TranslateSql(sql, SqlDialect::kSqlite);
  return S_OK;
}

using namespace attribute_rules;

// ToText uses a type's value as a place in this array, so the order must follow the enumeration.
constexpr std::pair<AttributeRuleType, std::string_view> kRuleTypes[] = {
    {AttributeRuleType::kCalculation, "calculation"},
    {AttributeRuleType::kConstraint, "constraint"},
    {AttributeRuleType::kValidation, "validation"},
};

// Rows are evaluated this many at a time, so that a statement stays short.
constexpr size_t kRowsPerStatement = 500;

// The key under which a rule is stored: table "roads" and rule "r1" give "roads/r1".
// AddAttributeRule refuses a slash in the rule's name, so the last slash always divides the two.
std::string ItemName(std::string_view table, std::string_view rule) { return fmt::format("{}/{}", table, rule); }

// Chooses the error table by the shapes of the evaluated table. Envelopes count as polygons, and a
// type not listed here, kNull among them, goes to the object errors, which keep no shape.
ValidationErrorType ErrorTypeOf(GeometryType type) {
  switch (type) {
    case GeometryType::kPoint:
      return ValidationErrorType::kPoint;
    case GeometryType::kPolyline:
      return ValidationErrorType::kLine;
    case GeometryType::kPolygon:
    case GeometryType::kEnvelope:
      return ValidationErrorType::kPolygon;
    default:
      return ValidationErrorType::kObject;
  }
}

// Takes the IDs from begin up to, but not including, end: of 4, 7 and 9, begin 1 and end 3 give
// "7,9".
std::string IdList(const std::vector<int64_t>& ids, size_t begin, size_t end) {
  std::string list;
  for (size_t i = begin; i < end; ++i) list += (i == begin ? "" : ",") + std::to_string(ids[i]);
  return list;
}

// The value that SQL gave, in the form that the field keeps.
FieldValue ForField(const Field& field, FieldValue value) {
  // Null is kept for every type of field and must return first, or the text case below would pass
  // it to TextOf.
  if (IsNull(value)) return value;
  switch (field.type) {
    case FieldType::kSmallInteger:
    case FieldType::kInteger:
    case FieldType::kBigInteger:
      // The cast cuts toward zero and does not round: 3.9 becomes 3, and -3.9 becomes -3.
      if (const double* number = std::get_if<double>(&value)) return static_cast<int64_t>(*number);
      return value;
    case FieldType::kSingle:
    case FieldType::kDouble:
      if (const int64_t* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
      return value;
    case FieldType::kString:
      if (!std::holds_alternative<std::string>(value)) return TextOf(value);
      return value;
    default:
      return value;
  }
}

// Runs the rules of one table after another for a single request. It holds only references, so the
// workspace, the database and the statistics must outlive it. The first failure ends the
// evaluation; rows and errors written before it are not undone here.
class RuleEvaluator {
 public:
  RuleEvaluator(Workspace& workspace, Database& database, EvaluationStatistics& statistics)
      : workspace_(workspace), database_(database), statistics_(statistics) {}

  HRESULT EvaluateTable(const EvaluationRequest& request, const std::string& name) {
    TablePtr table;
    RETURN_IF_FAILED(workspace_.OpenTable(name, table));
    std::vector<AttributeRule> rules;
    RETURN_IF_FAILED(ReadAttributeRules(workspace_, table->Name(), rules));
    // Only the types that the request lists are kept, so an empty list of types evaluates nothing.
    std::erase_if(rules, [&](const AttributeRule& rule) {
      return std::ranges::find(request.rule_types, rule.type) == request.rule_types.end();
    });
    // The validations see what the calculations wrote.
    std::ranges::stable_sort(rules, {}, [](const AttributeRule& rule) { return rule.type; });
    // Returning before the rows are looked up keeps a table without matching rules out of
    // rows_evaluated.
    if (rules.empty()) return S_OK;

    std::vector<int64_t> ids;
    RETURN_IF_FAILED(RowsToEvaluate(request, *table, ids));
    // Rows are counted once for the table, however many rules run on them: 1200 rows and 3 rules
    // add 1200 here and 3 to rules_evaluated.
    statistics_.rows_evaluated += static_cast<int64_t>(ids.size());
    // A rule goes through all batches before the next rule starts, so a later calculation reads
    // what an earlier one wrote in any row. The IDs are fixed before the first rule, so a
    // calculation does not change which rows the later rules see.
    for (const AttributeRule& rule : rules) {
      ++statistics_.rules_evaluated;
      // With 1200 IDs the batches start at 0, 500 and 1000, and std::min ends the last one at
      // 1200.
      for (size_t begin = 0; begin < ids.size(); begin += kRowsPerStatement) {
        const std::string list = IdList(ids, begin, std::min(ids.size(), begin + kRowsPerStatement));
        if (rule.type == AttributeRuleType::kCalculation) RETURN_IF_FAILED(Calculate(*table, rule, list));
        if (rule.type == AttributeRuleType::kValidation) RETURN_IF_FAILED(Validate(*table, rule, list));
      }
    }
    return S_OK;
  }

 private:
  // Narrows the table's rows by the selection, then by the version's changed rows, then by the
  // area. Each that the request leaves out does not narrow, so a request with none of them takes
  // the whole table.
  HRESULT RowsToEvaluate(const EvaluationRequest& request, Table& table, std::vector<int64_t>& ids) {
    QueryFilter filter;
    const auto selected = FindNoCase(request.selection, table.Name());
    if (!request.selection.empty()) {
      // A selection that names only other tables means no rows of this one, not all of them; ids
      // stays empty.
      if (!selected) return S_OK;
      filter.object_ids = *selected;
    }
    if (request.changes_in_version && request.changed_rows) {
      const auto changed = FindNoCase(*request.changed_rows, table.Name());
      if (!changed) return S_OK;
      // The request is const, so the list is copied before it is cut to the rows in both: selected
      // 1, 2, 3 and changed 2, 3, 4 leave 2, 3.
      std::vector<int64_t> kept = *changed;
      if (filter.object_ids) {
        std::erase_if(
            kept, [&](int64_t id) { return std::ranges::find(*filter.object_ids, id) == filter.object_ids->end(); });
      }
      filter.object_ids = std::move(kept);
    }
    // A table without shapes is not narrowed by the area, so its rows stay in.
    if (!request.area.IsEmpty() && table.IsFeatureClass()) filter.geometry = Geometry::FromEnvelope(request.area);
    return table.SelectObjectIds(filter, ids);
  }

  // The rows of a table, named qualified or not.
  const std::vector<int64_t>* FindNoCase(const RowSelection& rows, std::string_view name) {
    // The pointer leads into the request's own map and is good only while the request lives. Null
    // says that the table is not named, which differs from a table named with an empty list.
    for (const auto& [table, ids] : rows) {
      if (NamesTable(workspace_, table, name)) return &ids;
    }
    return nullptr;
  }

  // The common end of the SELECT in Calculate and Validate. It stops inside the WHERE, so that
  // each can add its own condition with AND. The list is never empty, because the batch loop does
  // not run without IDs.
  std::string From(const Table& table, const std::string& list) const {
    const std::string oid = QuoteIdentifier(table.GetFields()[table.ObjectIdIndex()].name);
    return fmt::format("FROM {} WHERE {} IN ({})", QuoteIdentifier(table.StoredName()), oid, list);
  }

  // Lets the database compute the expression and fetches only the rows whose field would change,
  // then writes those through the table one by one.
  HRESULT Calculate(Table& table, const AttributeRule& rule, const std::string& list) {
    const int index = table.FindField(rule.field);
    if (index < 0)
      return Fail(GDB_E_FIELD_NOT_FOUND, "The rule '{}' fills the field '{}', which is gone.", rule.name, rule.field);
    const std::string oid = QuoteIdentifier(table.GetFields()[table.ObjectIdIndex()].name);
    std::string expression;
    RETURN_IF_FAILED(RuleSql(table, rule, expression));
    std::vector<Row> changed;
    // IS NOT compares nulls as values in SQLite: a null field with the result 7 is fetched, while
    // null with null, or 7 with 7, is left out. With <> the comparison would be null and the first
    // row would be missed. The result is read in full before any row is updated, so the updates
    // cannot disturb the query.
    RETURN_IF_FAILED(database_.Query(fmt::format("SELECT {0}, ({1}) {2} AND ({1}) IS NOT {3} ORDER BY {0}", oid,
                                                 expression, From(table, list), QuoteIdentifier(rule.field)),
                                     {}, changed));
    for (const Row& found : changed) {
      Row row;
      // UpdateRow takes a value for every field, so the whole row is read and only the rule's
      // field is replaced.
      RETURN_IF_FAILED(table.GetRow(IntegerOf(found[0]), row));
      row[index] = ForField(table.GetFields()[index], found[1]);
      RETURN_IF_FAILED(table.UpdateRow(row));
      ++statistics_.rows_calculated;
    }
    return S_OK;
  }

  // Replaces the errors of one rule for one batch: the old ones are deleted first, then each row
  // that breaks the rule now gets a new one. Running it again thus makes no duplicates, and a row
  // that has been put right just loses its error.
  HRESULT Validate(Table& table, const AttributeRule& rule, const std::string& list) {
    const ValidationErrorType type = ErrorTypeOf(table.GetGeometryDef().type);
    TablePtr errors;
    RETURN_IF_FAILED(OpenErrorTable(workspace_, type, errors));
    // OpenErrorTable succeeds with a null table when there is none, so the pointer has to be
    // tested before its use.
    if (!errors) return Fail(E_UNEXPECTED, "The error tables of the geodatabase were not made.");
    int64_t cleared = 0;
    std::vector<int64_t> old_errors;
    // The object IDs limit the clearing to this batch, so errors of rows that are not evaluated
    // stay, as do those of other rules and tables.
    RETURN_IF_FAILED(errors->SelectObjectIds(
        {.where = fmt::format("{} = {} AND {} = {} AND {} IN ({})", kRuleNameField, QuoteText(rule.name),
                              kOriginTableField, QuoteText(table.Name()), kOriginObjectIdField, list)},
        old_errors));
    for (const int64_t id : old_errors) {
      RETURN_IF_FAILED(errors->DeleteRow(id));
      ++cleared;
    }
    statistics_.errors_cleared += cleared;

    const std::string oid = QuoteIdentifier(table.GetFields()[table.ObjectIdIndex()].name);
    std::string expression;
    RETURN_IF_FAILED(RuleSql(table, rule, expression));
    std::vector<Row> broken;
    // A rule is kept where its expression is true. One that gives null counts as broken: coalesce
    // turns null into 0, and NOT 0 selects the row. Without it NOT null would be null and the row
    // would pass unnoticed.
    RETURN_IF_FAILED(database_.Query(
        fmt::format("SELECT {0} {1} AND NOT coalesce(({2}), 0) ORDER BY {0}", oid, From(table, list), expression), {},
        broken));
    for (const Row& found : broken) {
      Row row;
      RETURN_IF_FAILED(table.GetRow(IntegerOf(found[0]), row));
      RETURN_IF_FAILED(WriteError(table, rule, row, *errors));
      ++statistics_.errors_identified;
    }
    return S_OK;
  }

  // Fills a row of the error table with the rule, the row's origin and the message, and with the
  // shape where both tables have one.
  HRESULT WriteError(Table& table, const AttributeRule& rule, const Row& row, Table& errors) {
    Row error = errors.NewRow();
    const auto set = [&](std::string_view field, FieldValue value) {
      // A field that the error table lacks is passed over, so the error is still written with the
      // others.
      if (const int index = errors.FindField(field); index >= 0) error[index] = std::move(value);
    };
    set(kRuleNameField, rule.name);
    set(kOriginTableField, table.Name());
    set(kOriginObjectIdField, row[table.ObjectIdIndex()]);
    if (const int global_id = table.GlobalIdIndex(); global_id >= 0) set(kOriginGlobalIdField, row[global_id]);
    set(kErrorMessageField,
        rule.error_message.empty() ? fmt::format("The rule '{}' is broken.", rule.name) : rule.error_message);
    if (const int shape = table.ShapeIndex(); shape >= 0 && errors.ShapeIndex() >= 0) {
      // A null shape is no Geometry, so the error's shape then keeps the value that NewRow gave
      // it.
      if (const Geometry* geometry = std::get_if<Geometry>(&row[shape])) {
        Geometry projected;
        // The error tables share one reference, while the evaluated table may have another, so the
        // shape is projected before it is kept.
        RETURN_IF_FAILED(Project(*geometry, errors.GetGeometryDef().spatial_reference, projected));
        error[errors.ShapeIndex()] = projected;
      }
    }
    return errors.InsertRow(error);
  }

  Workspace& workspace_;
  Database& database_;
  EvaluationStatistics& statistics_;
};

}  // namespace

// Compares the texts first, which needs no table. Otherwise both names are opened and must give
// the same Table object, so a qualified and a plain name match only when the workspace hands out
// one object for both. A name that cannot be opened matches nothing but its own text.
bool NamesTable(Workspace& workspace, std::string_view name, std::string_view table) {
  if (EqualsNoCase(name, table)) return true;
  TablePtr a;
  TablePtr b;
  return SUCCEEDED(workspace.OpenTable(name, a)) && SUCCEEDED(workspace.OpenTable(table, b)) && a == b;
}

HRESULT AttributeRuleTypeFromText(std::string_view text, AttributeRuleType& type) {
  return FromWord(kRuleTypes, text, "type of attribute rule", type);
}

std::string_view ToText(AttributeRuleType type) { return kRuleTypes[static_cast<int>(type)].second; }

HRESULT AttributeRuleFromJson(const JsonObject& json, AttributeRule& rule) {
  std::string type;
  std::optional<std::string> field;
  std::optional<std::string> message;
  // Clearing the rule first leaves nothing of an earlier one when a read below fails.
  rule = {};
  RETURN_IF_FAILED(json.Require("table", rule.table));
  RETURN_IF_FAILED(json.Require("name", rule.name));
  RETURN_IF_FAILED(json.Require("type", type));
  RETURN_IF_FAILED(json.Require("expression", rule.expression));
  RETURN_IF_FAILED(json.Read("field", field));
  RETURN_IF_FAILED(json.Read("errorMessage", message));
  // The error of the lookup is replaced by one that lists the accepted words.
  if (FAILED(AttributeRuleTypeFromText(type, rule.type))) {
    return Fail(E_INVALIDARG, "'{}' is no type of attribute rule: calculation, constraint or validation.", type);
  }
  rule.field = field.value_or("");
  rule.error_message = message.value_or("");
  return S_OK;
}

JsonObject ToJson(const AttributeRule& rule) {
  JsonObject json{
      {"table", rule.table}, {"name", rule.name}, {"type", ToText(rule.type)}, {"expression", rule.expression}};
  // Empty texts are left out, and AttributeRuleFromJson reads a missing one as empty, so a rule
  // comes back the same.
  if (!rule.field.empty()) json.Set("field", rule.field);
  if (!rule.error_message.empty()) json.Set("errorMessage", rule.error_message);
  return json;
}

// Every check comes before the one write at the end, so a refused rule leaves nothing in storage.
// The checks go from the name and the table to the expression, and last to the field that a
// calculation fills.
HRESULT AddAttributeRule(Workspace& workspace, const AttributeRule& rule) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireDatabase(workspace, database));
  if (rule.name.empty() || rule.name.find('/') != std::string::npos) {
    return Fail(E_INVALIDARG, "An attribute rule needs a name without '/'.");
  }
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(rule.table, table));
  // This also keeps rules off the error tables, whose names begin with "GDB_".
  if (StartsWithNoCase(table->StoredName(), "GDB_")) {
    return Fail(E_INVALIDARG, "The geodatabase's own table '{}' takes no attribute rules.", rule.table);
  }
  RETURN_IF_FAILED(CheckRequestSql(rule.expression));
  // The check above accepts empty text, since an empty where clause is valid, so a rule without an
  // expression has to be refused here.
  if (rule.expression.empty()) return Fail(GDB_E_INVALID_SQL, "The rule '{}' has no expression.", rule.name);
  std::string expression;
  // GetErrorDescription is read while the arguments are put together, so the reason that RuleSql
  // failed goes into the new message.
  if (FAILED(RuleSql(*table, rule, expression))) {
    return Fail(GDB_E_INVALID_SQL, "The expression of the rule '{}' does not fit the table '{}': {}", rule.name,
                rule.table, GetErrorDescription());
  }
  // What the engine cannot run, such as a function over a value of the wrong kind, is found before the rule is kept.
  std::vector<Row> none;
  // LIMIT 0 has the engine prepare the statement but return no rows, so the test does not depend
  // on what the table holds.
  if (FAILED(database->Query(
          fmt::format("SELECT ({}) FROM {} LIMIT 0", expression, QuoteIdentifier(table->StoredName())), {}, none))) {
    return Fail(GDB_E_INVALID_SQL, "The expression of the rule '{}' does not fit the table '{}'.", rule.name,
                rule.table);
  }
  // Only a calculation writes to a field, so the field of another type of rule is stored without a
  // check.
  if (rule.type == AttributeRuleType::kCalculation) {
    const int index = table->FindField(rule.field);
    if (index < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", rule.table, rule.field);
    const Field& field = table->GetFields()[index];
    if (!field.editable || field.type == FieldType::kOID || field.type == FieldType::kGlobalID ||
        field.type == FieldType::kGeometry || field.type == FieldType::kBlob) {
      return Fail(E_INVALIDARG, "A rule cannot fill the field '{}'.", rule.field);
    }
  }
  AttributeRule stored = rule;
  // The table's own name replaces the spelling of the caller, so the key and the stored rule do
  // not vary with how the table was named.
  stored.table = table->Name();
  return workspace.Storage().WriteItem(ItemKind::kAttributeRule, ItemName(stored.table, stored.name), ToJson(stored));
}

// Reads the rules of all tables and keeps those of the one named, or all of them for an empty
// name. One item that cannot be read fails the whole call, even when it belongs to another table.
HRESULT ReadAttributeRules(Workspace& workspace, std::string_view table, std::vector<AttributeRule>& rules) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(workspace.Storage().ReadItems(ItemKind::kAttributeRule, items));
  rules.clear();
  for (const JsonObject& item : items) {
    AttributeRule rule;
    RETURN_IF_FAILED(AttributeRuleFromJson(item, rule));
    // Comparing through NamesTable finds the rules under a qualified name as well as a plain one.
    if (table.empty() || NamesTable(workspace, rule.table, table)) rules.push_back(std::move(rule));
  }
  return S_OK;
}

HRESULT GetRuleTypeFromJSONString(std::string_view text, ValidationRuleType& type) {
  constexpr std::pair<ValidationRuleType, std::string_view> kTypes[] = {{ValidationRuleType::kAttribute, "attribute"}};
  return FromWord(kTypes, text, "rule type", type);
}

JsonObject ToJson(const EvaluationStatistics& statistics) {
  return JsonObject{{"rulesEvaluated", statistics.rules_evaluated},
                    {"rowsEvaluated", statistics.rows_evaluated},
                    {"rowsCalculated", statistics.rows_calculated},
                    {"errorsIdentified", statistics.errors_identified},
                    {"errorsCleared", statistics.errors_cleared}};
}

void AddEvaluationStatisticsToJSON(const EvaluationStatistics& statistics, JsonObject& result) {
  result.Set("evaluationStatistics", ToJson(statistics));
}

HRESULT EvaluateAttributeRules(Workspace& workspace, const EvaluationRequest& request,
                               EvaluationStatistics& statistics) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireDatabase(workspace, database));
  // The counts start at zero for each call. After a failure they still hold what was counted up to
  // that point.
  statistics = {};
  RuleEvaluator evaluator(workspace, *database, statistics);
  // Tables are evaluated in the order of the request, so a table's rules see what calculations
  // wrote to the tables before it.
  for (const std::string& table : request.tables) RETURN_IF_FAILED(evaluator.EvaluateTable(request, table));
  return S_OK;
}

}  // namespace zandrel
