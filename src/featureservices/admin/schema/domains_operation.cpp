#include "featureservices/admin/schema/domains_operation.h"

#include <deque>
#include <functional>

#include "featureservices/common/definitions.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"

namespace zandrel::FSAdminDomainsOperation {
namespace {

// One element of a request's "fieldDomains".
struct FieldDomain {
  TablePtr table;
  std::string field_name;
  JsonObject definition;
  std::string domain_name;

  // As it is now, which an earlier element may have changed.
  Field CurrentField() const { return table->GetFields()[table->FindField(field_name)]; }
};

using EntryCheck = std::function<HRESULT(const FieldDomain&)>;

HRESULT ReadFieldDomain(const FSAdminContext& context, const JsonObject& json, FieldDomain& entry) {
  const std::string& field = entry.field_name = json["field"].Text();
  if (entry.table->FindField(field) < 0) return context.Refuse(E_FAIL, "ERROR: Field not found: {}", field);
  if (json.Has("typeId")) {
    return context.Refuse(E_FAIL, "ERROR: Changes to field domains for types or subtypes are not supported.");
  }
  if (json.Has("domain") && json["domain"].IsNull()) {
    return context.Refuse(E_FAIL, "ERROR: Domain property is null for field: {}", field);
  }
  RETURN_IF_FAILED(
      context.Require(json, "domain", entry.definition, "ERROR: Domain property not found for field: " + field));
  return context.Require(entry.definition, "name", entry.domain_name,
                         "ERROR: Domain name property not found for field: " + field);
}

HRESULT ValidateRequest(const FSAdminContext& context, const JsonArray& datasets, const EntryCheck& check,
                        std::vector<FieldDomain>& entries) {
  for (const JsonValue& element : datasets) {
    const std::optional<JsonObject> dataset = element.AsObject();
    if (!dataset) return context.Refuse(E_INVALIDARG, "ERROR: datasetDomains property not found.");
    const std::optional<std::string> name = element["dataset"].AsString();
    if (!name) return context.Refuse(E_INVALIDARG, "ERROR: Dataset property not found.");
    TablePtr table;
    JsonArray fields;
    RETURN_IF_FAILED(context.Explain(context.workspace.OpenTable(*name, table), "ERROR: Dataset not found: {}", *name));
    RETURN_IF_FAILED(context.Require(*dataset, "fieldDomains", fields, "ERROR: The fieldDomains property not found."));

    for (const JsonValue& field : fields) {
      FieldDomain& entry = entries.emplace_back(FieldDomain{table});
      RETURN_IF_FAILED(ReadFieldDomain(context, field.Members(), entry));
      if (check) RETURN_IF_FAILED(check(entry));
    }
  }
  return S_OK;
}

HRESULT CheckUpdate(const FSAdminContext& context, const std::vector<std::string>& scope, const FieldDomain& entry) {
  DomainUsage usage;
  RETURN_IF_FAILED(GetCountOfObjectClassesUsingDomain(context.workspace, entry.domain_name, scope, usage));
  if (usage.outside_scope) {
    return context.Refuse(E_FAIL, "ERROR: Domain is used beyond the scope of the service. Domain name: {}",
                          entry.domain_name);
  }
  const Field field = entry.CurrentField();
  Domain wanted;
  Domain current;
  RETURN_IF_FAILED(context.Explain(ToDomain(entry.definition, field.type, wanted),
                                   "ERROR: Wrong domain definition for field: {}", entry.field_name));
  if (FindDomain(context.workspace, field.domain, current) == S_OK && current.type != wanted.type) {
    return context.Refuse(E_FAIL, "ERROR: Domain has incorrect definition for field: {}", entry.field_name);
  }
  return S_OK;
}

HRESULT CheckDeletion(const FSAdminContext& context, const FieldDomain& entry) {
  DomainUsage usage;
  RETURN_IF_FAILED(GetCountOfObjectClassesUsingDomain(context.workspace, entry.domain_name, {}, usage));
  return usage.count > 0 ? S_OK : context.Refuse(E_FAIL, "ERROR: Domain does not exist: {}", entry.domain_name);
}

using SchemaLocks = std::deque<ExclusiveSchemaLockScope>;

// What could stop an assignment is found out for every field before the first is changed.
HRESULT PrepareAddition(const FieldDomain& entry, SchemaLocks& locks) {
  Domain domain;
  RETURN_IF_FAILED(ToDomain(entry.definition, entry.CurrentField().type, domain));
  return locks.emplace_back().Acquire(*entry.table);
}

// New content under the same name leaves the table's schema alone.
HRESULT PrepareUpdate(Workspace& workspace, const FieldDomain& entry, SchemaLocks& locks) {
  const Field field = entry.CurrentField();
  if (EqualsNoCase(field.domain, entry.domain_name)) return S_OK;
  if (Domain stored; FindDomain(workspace, entry.domain_name, stored) == S_OK) {
    RETURN_IF_FAILED(CheckDomainFits(workspace, stored.name, field));
  }
  return locks.emplace_back().Acquire(*entry.table);
}

// What "addDomains" has done so far, so that a failure can take it back.
struct DomainAdditions {
  std::vector<std::pair<const FieldDomain*, std::string>> former_domains;  // In the order of assignment.
  std::vector<std::string> added;
  // Domains that differed from a request's definition of their name, which got a numbered copy instead. They go, when
  // nothing uses them any more, only once the whole request has succeeded.
  std::vector<std::string> replaced;

  void TakeBack(Workspace& workspace) const {
    const PreservedErrorInfo preserved;
    for (auto former = former_domains.rbegin(); former != former_domains.rend(); ++former) {
      IgnoreFailure(former->first->table->SetFieldDomain(former->first->field_name, former->second));
    }
    for (const std::string& name : added) DeleteDomainIfUnused(workspace, name);
  }
};

HRESULT AddAndAssign(Workspace& workspace, const FieldDomain& entry, JsonArray& domain_map, DomainAdditions& done) {
  Domain domain;
  Domain existing;
  RETURN_IF_FAILED(ToDomain(entry.definition, entry.CurrentField().type, domain));
  const HRESULT found = FindDomain(workspace, domain.name, existing);
  RETURN_IF_FAILED(found);
  existing.name = domain.name;  // The case of a name does not make a domain another one.

  done.former_domains.emplace_back(&entry, entry.CurrentField().domain);
  if (found == S_OK && existing == domain) {
    RETURN_IF_FAILED(entry.table->SetFieldDomain(entry.field_name, domain.name));
  } else {
    if (found == S_OK) {
      RETURN_IF_FAILED(MakeUniqueDomainName(workspace, entry.domain_name, domain.name));
      done.replaced.push_back(entry.domain_name);
    }
    RETURN_IF_FAILED(AddDomainForField(*entry.table, entry.field_name, domain));
    done.added.push_back(domain.name);
  }
  domain_map.Add(DomainMapEntry(entry.domain_name, domain.name));
  return S_OK;
}

void CopyDomainContent(const Domain& from, Domain& to) {
  to.minimum = from.minimum;
  to.maximum = from.maximum;
  to.coded_values = from.coded_values;
}

HRESULT UpdateFieldDomain(Workspace& workspace, const FieldDomain& entry) {
  const Field field = entry.CurrentField();
  Domain wanted;
  Domain stored;
  RETURN_IF_FAILED(ToDomain(entry.definition, field.type, wanted));
  const HRESULT found = FindDomain(workspace, wanted.name, stored);
  RETURN_IF_FAILED(found);

  if (found == S_OK && EqualsNoCase(field.domain, wanted.name)) {
    CopyDomainContent(wanted, stored);
    return AlterDomain(workspace, stored);
  }
  RETURN_IF_FAILED(found == S_OK ? entry.table->SetFieldDomain(field.name, stored.name)
                                 : AddDomainForField(*entry.table, field.name, wanted));
  DeleteDomainIfUnused(workspace, field.domain);
  return S_OK;
}

}  // namespace

HRESULT AddDomains(const FSAdminContext& context, const JsonArray& datasets, JsonArray& domain_map) {
  std::vector<FieldDomain> entries;
  RETURN_IF_FAILED(ValidateRequest(context, datasets, nullptr, entries));
  SchemaLocks locks;
  for (const FieldDomain& entry : entries) {
    if (FAILED(PrepareAddition(entry, locks))) return E_FAIL;
  }
  DomainAdditions done;
  for (const FieldDomain& entry : entries) {
    if (FAILED(AddAndAssign(context.workspace, entry, domain_map, done))) {
      done.TakeBack(context.workspace);
      return E_FAIL;
    }
  }
  for (const std::string& name : done.replaced) DeleteDomainIfUnused(context.workspace, name);
  return S_OK;
}

HRESULT UpdateDomains(const FSAdminContext& context, const std::vector<std::string>& scope, const JsonArray& datasets) {
  const auto check = [&](const FieldDomain& entry) { return CheckUpdate(context, scope, entry); };
  std::vector<FieldDomain> entries;
  RETURN_IF_FAILED(ValidateRequest(context, datasets, check, entries));
  SchemaLocks locks;
  for (const FieldDomain& entry : entries) RETURN_IF_FAILED(PrepareUpdate(context.workspace, entry, locks));
  for (const FieldDomain& entry : entries) RETURN_IF_FAILED(UpdateFieldDomain(context.workspace, entry));
  return S_OK;
}

HRESULT DeleteDomains(const FSAdminContext& context, const JsonArray& datasets) {
  const auto check = [&](const FieldDomain& entry) { return CheckDeletion(context, entry); };
  std::vector<FieldDomain> entries;
  RETURN_IF_FAILED(ValidateRequest(context, datasets, check, entries));
  SchemaLocks locks;
  for (const FieldDomain& entry : entries) RETURN_IF_FAILED(locks.emplace_back().Acquire(*entry.table));
  for (const FieldDomain& entry : entries) RETURN_IF_FAILED(entry.table->SetFieldDomain(entry.field_name, ""));
  for (const FieldDomain& entry : entries) DeleteDomainIfUnused(context.workspace, entry.domain_name);
  return S_OK;
}

}  // namespace zandrel::FSAdminDomainsOperation
