#include "featureservices/admin/schema/fields_operation.h"

#include "featureservices/hosteddata/definitions.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"

namespace zandrel::FSAdminFieldsOperation {
namespace {

HRESULT CheckFieldNameCollisions(const FSAdminContext& context, const Table& table, const JsonArray& definitions) {
  std::vector<std::string> taken;
  for (const JsonValue& definition : definitions) {
    if (const std::string name = definition["name"].Text(); table.FindField(name) >= 0) taken.push_back(name);
  }
  if (taken.empty()) return S_OK;
  return context.Refuse(E_FAIL, "ERROR: Field name collision{} found: {}.", taken.size() > 1 ? "s" : "",
                        Join(taken, ", "));
}

// The rows that exist need a value for a field that cannot be null, and get the definition's default.
HRESULT AddPlainField(Table& table, Field field, const JsonValue& definition) {
  int64_t rows = 0;
  if (!field.nullable) RETURN_IF_FAILED(table.Count({}, rows));
  if (rows > 0) {
    RETURN_IF_FAILED(ToFieldValue(definition["defaultValue"], field, field.default_value));
    if (IsNull(field.default_value)) {
      return Fail(E_INVALIDARG, "The field '{}' cannot be null, so it needs a default value for the rows that exist.",
                  field.name);
    }
  }
  return table.AddField(field);
}

// S_FALSE when nothing had to be added.
HRESULT AddField(const FSAdminContext& context, Table& table, const Field& field, const JsonValue& definition) {
  if (field.type == FieldType::kGlobalID) {
    return context.Check(EnsureGlobalIDField(table, field.name), "ERROR: Adding globalId field failed.");
  }
  return context.Check(AddPlainField(table, field, definition), "ERROR: Adding field to the table failed.");
}

}  // namespace

HRESULT AddFields(const FSAdminContext& context, const JsonArray& datasets_in_scope, Table& table,
                  const JsonArray& definitions, JsonArray& domain_map) {
  RETURN_IF_FAILED(CheckFieldNameCollisions(context, table, definitions));
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.LockSchema(table, lock));
  Fields fields;
  for (const JsonValue& definition : definitions) {
    RETURN_IF_FAILED(
        context.Check(FieldFromJson(definition.Members(), fields.emplace_back()), "ERROR: Field creation failed."));
  }

  std::vector<std::string> added;
  ScopeExit roll_back([&] {
    const PreservedErrorInfo preserved;
    for (const std::string& name : added) IgnoreFailure(table.DeleteField(name));
    DeleteCreatedDomains(context.workspace, domain_map);
  });
  for (size_t i = 0; i < fields.size(); ++i) {
    const HRESULT hr = AddField(context, table, fields[i], definitions[i]);
    RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) continue;
    added.push_back(fields[i].name);
    RETURN_IF_FAILED(ReconcileField(context, datasets_in_scope, table, definitions[i], domain_map));
  }
  roll_back.Dismiss();
  return S_OK;
}

HRESULT DeleteFields(const FSAdminContext& context, Table& table, const JsonArray& names) {
  for (const JsonValue& name : names) {
    if (table.FindField(name.Text()) < 0) return context.Refuse(E_FAIL, "ERROR: Field name not found.");
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.LockSchema(table, lock));

  HRESULT first_failure = S_OK;
  for (const JsonValue& name : names) {
    if (table.FindField(name.Text()) < 0) continue;  // It was listed twice.
    if (const HRESULT hr = table.DeleteField(name.Text()); FAILED(hr)) {
      context.messages.AddError(hr, DescribeFailure(hr));
      if (SUCCEEDED(first_failure)) first_failure = hr;
    }
  }
  return first_failure;
}

HRESULT ReconcileField(const FSAdminContext& context, const JsonArray& datasets_in_scope, Table& table,
                       const JsonValue& definition, JsonArray& domain_map) {
  return context.Check(AssignFieldDomainFromJson(datasets_in_scope, table, definition.Members(), domain_map),
                       "ERROR: Inconsistency in the Field Definitions found.");
}

}  // namespace zandrel::FSAdminFieldsOperation
