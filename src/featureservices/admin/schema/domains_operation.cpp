#include "featureservices/admin/schema/domains_operation.h"

#include <deque>
#include <functional>

#include "featureservices/hosteddata/definitions.h"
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

// Records how to take back each change of a request, so that a failing step leaves the domains and the fields' domains
// as they were. The steps are taken back last first.
class DomainUndo {
 public:
  explicit DomainUndo(Workspace& workspace) : workspace_(workspace) {}
  DomainUndo(const DomainUndo&) = delete;
  DomainUndo& operator=(const DomainUndo&) = delete;

  void FieldDomainChanged(const FieldDomain& entry, std::string former) {
    steps_.emplace_back([table = entry.table, field = entry.field_name, former = std::move(former)] {
      return table->SetFieldDomain(field, former);
    });
  }
  void DomainAdded(std::string name) {
    steps_.emplace_back([this, name = std::move(name)] {
      DeleteDomainIfUnused(workspace_, name);
      return S_OK;
    });
  }
  void DomainAltered(Domain former) {
    steps_.emplace_back([this, former = std::move(former)] { return AlterDomain(workspace_, former); });
  }
  // A domain that this deletes comes back with the rest.
  void DeleteIfUnused(std::string_view name) {
    Domain former;
    if (name.empty() || FindDomain(workspace_, name, former) != S_OK) return;
    DeleteDomainIfUnused(workspace_, name);
    if (Domain left; FindDomain(workspace_, name, left) == S_FALSE) {
      steps_.emplace_back([this, former = std::move(former)] { return AddDomain(workspace_, former); });
    }
  }

  void TakeBack() {
    const PreservedErrorInfo preserved;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) IgnoreFailure((*step)());
    steps_.clear();
  }

 private:
  Workspace& workspace_;
  std::vector<std::function<HRESULT()>> steps_;
};

HRESULT AddAndAssign(Workspace& workspace, const FieldDomain& entry, JsonArray& domain_map, DomainUndo& undo) {
  Domain domain;
  Domain existing;
  RETURN_IF_FAILED(ToDomain(entry.definition, entry.CurrentField().type, domain));
  const HRESULT found = FindDomain(workspace, domain.name, existing);
  RETURN_IF_FAILED(found);
  existing.name = domain.name;  // The case of a name does not make a domain another one.

  const std::string former = entry.CurrentField().domain;
  const bool is_stored = found == S_OK && existing == domain;
  if (is_stored) {
    RETURN_IF_FAILED(entry.table->SetFieldDomain(entry.field_name, domain.name));
  } else {
    if (found == S_OK) RETURN_IF_FAILED(MakeUniqueDomainName(workspace, entry.domain_name, domain.name));
    RETURN_IF_FAILED(AddDomainForField(*entry.table, entry.field_name, domain));
    undo.DomainAdded(domain.name);
  }
  undo.FieldDomainChanged(entry, former);
  if (found == S_OK && !is_stored) undo.DeleteIfUnused(entry.domain_name);
  domain_map.Add(DomainMapEntry(entry.domain_name, domain.name));
  return S_OK;
}

void CopyDomainContent(const Domain& from, Domain& to) {
  to.minimum = from.minimum;
  to.maximum = from.maximum;
  to.coded_values = from.coded_values;
}

HRESULT UpdateFieldDomain(Workspace& workspace, const FieldDomain& entry, DomainUndo& undo) {
  const Field field = entry.CurrentField();
  Domain wanted;
  Domain stored;
  RETURN_IF_FAILED(ToDomain(entry.definition, field.type, wanted));
  const HRESULT found = FindDomain(workspace, wanted.name, stored);
  RETURN_IF_FAILED(found);

  if (found == S_OK && EqualsNoCase(field.domain, wanted.name)) {
    const Domain former = stored;
    CopyDomainContent(wanted, stored);
    RETURN_IF_FAILED(AlterDomain(workspace, stored));
    undo.DomainAltered(former);
    return S_OK;
  }
  if (found == S_OK) {
    RETURN_IF_FAILED(entry.table->SetFieldDomain(field.name, stored.name));
  } else {
    RETURN_IF_FAILED(AddDomainForField(*entry.table, field.name, wanted));
    undo.DomainAdded(wanted.name);
  }
  undo.FieldDomainChanged(entry, field.domain);
  undo.DeleteIfUnused(field.domain);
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
  DomainUndo undo(context.workspace);
  for (const FieldDomain& entry : entries) {
    if (FAILED(AddAndAssign(context.workspace, entry, domain_map, undo))) {
      undo.TakeBack();
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT UpdateDomains(const FSAdminContext& context, const std::vector<std::string>& scope, const JsonArray& datasets) {
  const auto check = [&](const FieldDomain& entry) { return CheckUpdate(context, scope, entry); };
  std::vector<FieldDomain> entries;
  RETURN_IF_FAILED(ValidateRequest(context, datasets, check, entries));
  SchemaLocks locks;
  for (const FieldDomain& entry : entries) RETURN_IF_FAILED(PrepareUpdate(context.workspace, entry, locks));
  DomainUndo undo(context.workspace);
  for (const FieldDomain& entry : entries) {
    if (const HRESULT hr = UpdateFieldDomain(context.workspace, entry, undo); FAILED(hr)) {
      undo.TakeBack();
      return hr;
    }
  }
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
