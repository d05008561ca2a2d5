#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/table.h"

// Fields, domains and indexes from the JSON definitions in a feature service's requests.
namespace zandrel {

inline constexpr std::string_view kDefaultGlobalIdField = "GlobalID";

// Adds a GlobalID field called `name`. S_FALSE when the table has one, under whatever name.
HRESULT EnsureGlobalIDField(Table& table, std::string_view name = kDefaultGlobalIdField);

// The definition's "domain" and "defaultValue" are left to `AssignFieldDomainFromJson`.
HRESULT FieldFromJson(const JsonObject& definition, Field& field);

// Gives the table's field the domain and the default value of its definition. A domain of that name is shared when
// only datasets in the scope use it, and otherwise the definition's is added under a free name. For a definition with a
// domain, a `DomainMapEntry` is appended to `domain_map`.
HRESULT AssignFieldDomainFromJson(const JsonArray& datasets_in_scope, Table& table, const JsonObject& definition,
                                  JsonArray& domain_map);

// Tells the caller under which name the domain that it asked for is in the workspace.
JsonObject DomainMapEntry(std::string_view original_name, std::string_view created_name);

// Adds the domain for the field, and takes it out again if the field cannot have it.
HRESULT AddDomainForField(Table& table, std::string_view field, const Domain& domain);

// Neither reports a failure, or touches the thread's error description.
void DeleteDomainIfUnused(Workspace& workspace, std::string_view name);
// Takes back the domains that `AssignFieldDomainFromJson` added, once their fields are gone. The shared ones are in
// use.
void DeleteCreatedDomains(Workspace& workspace, const JsonArray& domain_map);

// The first free name of "<base>_1" to "<base>_999"; E_FAIL when there is none.
HRESULT MakeUniqueDomainName(Workspace& workspace, std::string_view base, std::string& name);

// An index definition is {"name", "fields": "a,b", "isAscending", "isUnique"}. E_FAIL for a name that is taken, and
// E_INVALIDARG for a field that the table lacks.
HRESULT CheckIndexDefinitions(Table& table, const JsonArray& definitions);
// Adds all of them or none.
HRESULT AddIndexesFromJson(Table& table, const JsonArray& definitions);

// Nothing unless every element is a text.
std::optional<std::vector<std::string>> ReadDatasetNames(const JsonArray& names);

}  // namespace zandrel
