#include "featureservices/hosteddata/definitions.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"

namespace zandrel {
namespace {

constexpr int kMaxDomainSuffix = 999;

// S_FALSE when the workspace's domain of that name is the one to use.
HRESULT ChooseDomainName(Workspace& workspace, const JsonArray& datasets_in_scope, std::string& name) {
  Domain existing;
  const HRESULT found = FindDomain(workspace, name, existing);
  if (found != S_OK) return FAILED(found) ? found : S_OK;

  const auto scope = ReadDatasetNames(datasets_in_scope);
  if (!scope) return Fail(E_FAIL, "The datasets in scope must be given by their names.");
  DomainUsage usage;
  RETURN_IF_FAILED(GetCountOfObjectClassesUsingDomain(workspace, name, *scope, usage));
  if (usage.count > 0 && !usage.outside_scope) return S_FALSE;
  return MakeUniqueDomainName(workspace, std::string(name), name);
}

HRESULT AssignDomain(const JsonArray& datasets_in_scope, Table& table, const Field& field, const JsonObject& definition,
                     JsonArray& domain_map) {
  const std::optional<std::string> requested = definition["name"].AsString();
  if (!requested) return Fail(E_FAIL, "The domain of the field '{}' has no name.", field.name);
  std::string name = *requested;
  const HRESULT chosen = ChooseDomainName(table.GetWorkspace(), datasets_in_scope, name);
  RETURN_IF_FAILED(chosen);
  if (chosen == S_OK) {
    Domain domain;
    RETURN_IF_FAILED(ToDomain(definition, field.type, domain));
    domain.name = name;
    RETURN_IF_FAILED(AddDomainForField(table, field.name, domain));
  } else {
    RETURN_IF_FAILED(table.SetFieldDomain(field.name, name));
  }
  domain_map.Add(DomainMapEntry(*requested, name));
  return S_OK;
}

HRESULT ReadIndex(const Table& table, const JsonValue& definition, Index& index) {
  index = {.name = definition["name"].Text(),
           .fields = DelimitedList(definition["fields"].Text(), ','),
           .ascending = definition["isAscending"].AsBool().value_or(false),
           .unique = definition["isUnique"].AsBool().value_or(false)};
  if (index.fields.empty()) return Fail(E_INVALIDARG, "The index '{}' names no fields.", index.name);
  for (const std::string& field : index.fields) {
    if (table.FindField(field) < 0) return Fail(E_INVALIDARG, "The table '{}' has no field '{}'.", table.Name(), field);
  }
  return S_OK;
}

}  // namespace

HRESULT EnsureGlobalIDField(Table& table, std::string_view name) {
  return table.GlobalIdIndex() >= 0 ? S_FALSE : table.AddGlobalId(name);
}

HRESULT FieldFromJson(const JsonObject& definition, Field& field) {
  RETURN_IF_FAILED(ToField(definition, field));
  field.nullable = definition["nullable"].AsBool().value_or(field.nullable);
  return S_OK;
}

HRESULT AssignFieldDomainFromJson(const JsonArray& datasets_in_scope, Table& table, const JsonObject& definition,
                                  JsonArray& domain_map) {
  const std::string name = definition["name"].Text();
  const int index = table.FindField(name);
  if (index < 0) {
    if (Field unread; FAILED(FieldFromJson(definition, unread))) return E_FAIL;  // Its description says why.
    return Fail(E_FAIL, "The table '{}' has no field '{}'.", table.Name(), name);
  }
  const Field field = table.GetFields()[index];

  FieldValue default_value;
  if (FAILED(ToFieldValue(definition["defaultValue"], field, default_value))) return E_FAIL;
  if (const auto domain = definition["domain"].AsObject()) {
    RETURN_IF_FAILED(AssignDomain(datasets_in_scope, table, field, *domain, domain_map));
  }
  return IsNull(default_value) ? S_OK : table.SetDefaultValue(field.name, default_value);
}

JsonObject DomainMapEntry(std::string_view original_name, std::string_view created_name) {
  return {{"originalDomainName", original_name}, {"createdDomainName", created_name}};
}

HRESULT AddDomainForField(Table& table, std::string_view field, const Domain& domain) {
  RETURN_IF_FAILED(AddDomain(table.GetWorkspace(), domain));
  const HRESULT hr = table.SetFieldDomain(field, domain.name);
  if (FAILED(hr)) DeleteDomainIfUnused(table.GetWorkspace(), domain.name);
  return hr;
}

void DeleteDomainIfUnused(Workspace& workspace, std::string_view name) {
  const PreservedErrorInfo preserved;
  IgnoreFailure(DeleteDomain(workspace, name));
}

void DeleteCreatedDomains(Workspace& workspace, const JsonArray& domain_map) {
  for (const JsonValue& entry : domain_map) DeleteDomainIfUnused(workspace, entry["createdDomainName"].Text());
}

HRESULT MakeUniqueDomainName(Workspace& workspace, std::string_view base, std::string& name) {
  for (int suffix = 1; suffix <= kMaxDomainSuffix; ++suffix) {
    name = fmt::format("{}_{}", base, suffix);
    Domain taken;
    const HRESULT found = FindDomain(workspace, name, taken);
    if (found != S_OK) return FAILED(found) ? found : S_OK;
  }
  name.clear();
  return Fail(E_FAIL, "No name is left for another domain called '{}'.", base);
}

HRESULT CheckIndexDefinitions(Table& table, const JsonArray& definitions) {
  std::vector<Index> existing;
  RETURN_IF_FAILED(table.GetIndexes(existing));
  for (const JsonValue& definition : definitions) {
    const std::string name = definition["name"].Text();
    if (std::ranges::any_of(existing, [&](const Index& index) { return EqualsNoCase(index.name, name); })) {
      return Fail(E_FAIL, "The table '{}' already has an index '{}'.", table.Name(), name);
    }
    Index index;
    RETURN_IF_FAILED(ReadIndex(table, definition, index));
  }
  return S_OK;
}

HRESULT AddIndexesFromJson(Table& table, const JsonArray& definitions) {
  std::vector<std::string> added;
  ScopeExit roll_back([&] {
    const PreservedErrorInfo preserved;
    for (const std::string& name : added) IgnoreFailure(table.DeleteIndex(name));
  });
  for (const JsonValue& definition : definitions) {
    Index index;
    RETURN_IF_FAILED(ReadIndex(table, definition, index));
    RETURN_IF_FAILED(table.AddIndex(index));
    added.push_back(index.name);
  }
  roll_back.Dismiss();
  return S_OK;
}

std::optional<std::vector<std::string>> ReadDatasetNames(const JsonArray& names) {
  std::vector<std::string> texts;
  for (const JsonValue& name : names) {
    if (!name.IsString()) return std::nullopt;
    texts.push_back(name.Text());
  }
  return texts;
}

}  // namespace zandrel
