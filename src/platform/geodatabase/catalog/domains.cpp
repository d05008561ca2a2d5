/*
 * Stores the domains of a geodatabase as JSON items, checks values against them, and guards their
 * change and removal. Each write goes through `WriteDomain`, and each read of a domain through
 * `FindDomain`. Whether a domain is in use is not recorded with it: the stored definitions of the
 * tables are searched each time. Adding and deleting run their checks and the write inside one
 * `AtomicChange`, which an early return leaves uncommitted.
 */
#include "platform/geodatabase/catalog/domains.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/json/field_json.h"

namespace zandrel {
namespace {

// False unless the value and both ends hold the same type `T`, so a missing end allows nothing.
// With integer ends 1 and 10, the integer 10 passes, while 11 and the double 5.0 do not.
template <class T>
bool IsBetween(const FieldValue& value, const FieldValue& minimum, const FieldValue& maximum) {
  const T* middle = std::get_if<T>(&value);
  const T* low = std::get_if<T>(&minimum);
  const T* high = std::get_if<T>(&maximum);
  return middle && low && high && *low <= *middle && *middle <= *high;
}

HRESULT RequireDomain(Workspace& workspace, std::string_view name, Domain& domain) {
  const HRESULT hr = FindDomain(workspace, name, domain);
  return hr == S_FALSE ? Fail(E_INVALIDARG, "The domain '{}' does not exist.", name) : hr;
}

HRESULT RequireUnused(Workspace& workspace, std::string_view name) {
  bool unused = false;
  RETURN_IF_FAILED(CanDeleteDomain(workspace, name, unused));
  return unused ? S_OK : Fail(E_FAIL, "The domain '{}' is used by a field.", name);
}

HRESULT WriteDomain(Workspace& workspace, const Domain& domain) {
  if (domain.name.empty()) return Fail(E_INVALIDARG, "A domain needs a name.");
  JsonObject item = ToJson(domain);
  // `FindDomain` needs the field type to read the item again.
  item.Set("fieldType", FieldTypeToString(domain.field_type));
  Domain readable;
  RETURN_IF_FAILED(ToDomain(item, domain.field_type, readable));
  return workspace.Storage().WriteItem(ItemKind::kDomain, domain.name, item);
}

}  // namespace

bool Domain::Allows(const FieldValue& value) const {
  if (IsNull(value)) return true;
  if (type == DomainType::kCodedValue) {
    return std::ranges::any_of(coded_values, [&](const CodedValue& coded) { return coded.code == value; });
  }
  return IsBetween<int64_t>(value, minimum, maximum) || IsBetween<double>(value, minimum, maximum) ||
         IsBetween<std::string>(value, minimum, maximum);
}

HRESULT FindDomain(Workspace& workspace, std::string_view name, Domain& domain) {
  JsonObject item;
  // S_FALSE returns here as well, with `domain` untouched.
  if (const HRESULT hr = workspace.Storage().ReadItem(ItemKind::kDomain, name, item); hr != S_OK) return hr;
  return ToDomain(item, ParseFieldType(item["fieldType"].Text()).value_or(FieldType::kString), domain);
}

HRESULT AddDomain(Workspace& workspace, const Domain& domain) {
  RETURN_IF_FAILED(RequireCatalog(workspace, "domains"));
  AtomicChange change;
  RETURN_IF_FAILED(change.Start(workspace));
  Domain existing;
  const HRESULT found = FindDomain(workspace, domain.name, existing);
  // S_FALSE, the wanted answer, passes this check; only a real failure ends here.
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The domain '{}' already exists.", domain.name);
  RETURN_IF_FAILED(WriteDomain(workspace, domain));
  return change.Commit();
}

HRESULT AlterDomain(Workspace& workspace, const Domain& domain) {
  Domain existing;
  RETURN_IF_FAILED(RequireDomain(workspace, domain.name, existing));
  // Other changes are allowed while fields use the domain, but a new field type would no longer
  // fit those fields, which `CheckDomainFits` requires to match exactly.
  if (existing.field_type != domain.field_type) RETURN_IF_FAILED(RequireUnused(workspace, domain.name));
  return WriteDomain(workspace, domain);
}

HRESULT CanDeleteDomain(Workspace& workspace, std::string_view name, bool& can_delete) {
  DomainUsage usage;
  // The scope is empty because only the count matters here.
  RETURN_IF_FAILED(GetCountOfObjectClassesUsingDomain(workspace, name, {}, usage));
  can_delete = usage.count == 0;
  return S_OK;
}

HRESULT DeleteDomain(Workspace& workspace, std::string_view name) {
  AtomicChange change;
  Domain existing;
  // Started before the checks, so that the search for users and the deletion belong to the same
  // change.
  RETURN_IF_FAILED(change.Start(workspace));
  RETURN_IF_FAILED(RequireDomain(workspace, name, existing));
  RETURN_IF_FAILED(RequireUnused(workspace, name));
  RETURN_IF_FAILED(workspace.Storage().DeleteItem(ItemKind::kDomain, name));
  return change.Commit();
}

HRESULT CheckDomainFits(Workspace& workspace, std::string_view domain, const Field& field) {
  if (domain.empty()) return S_OK;
  Domain found;
  RETURN_IF_FAILED(RequireDomain(workspace, domain, found));
  if (found.field_type == field.type) return S_OK;
  return Fail(E_INVALIDARG, "The domain '{}' is not for fields of the type of '{}'.", domain, field.name);
}

HRESULT GetCountOfObjectClassesUsingDomain(Workspace& workspace, std::string_view name,
                                           const std::vector<std::string>& scope, DomainUsage& usage) {
  std::vector<JsonObject> tables;
  RETURN_IF_FAILED(workspace.Storage().ReadItems(ItemKind::kTable, tables));
  usage = {};
  for (const JsonObject& table : tables) {
    const auto uses_domain = [&](const JsonValue& field) { return EqualsNoCase(field["domain"]["name"].Text(), name); };
    const auto is_table = [&](const std::string& dataset) { return IsSameDataset(dataset, table["name"].Text()); };
    // A table counts once, however many of its fields use the domain. An empty name counts
    // nothing, as it could otherwise match fields without a domain.
    if (name.empty() || std::ranges::none_of(table["fields"].Elements(), uses_domain)) continue;
    ++usage.count;
    // If tables A and B use the domain and the scope is only A, the count is 2 and `outside_scope`
    // is true.
    if (std::ranges::none_of(scope, is_table)) usage.outside_scope = true;
  }
  return S_OK;
}

}  // namespace zandrel
