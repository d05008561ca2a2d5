#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/workspace.h"

// A domain limits the values of the fields that name it. It belongs to a geodatabase, and its name matches in any case.
namespace zandrel {

enum class DomainType { kRange = 1, kCodedValue = 2 };

struct CodedValue {
  FieldValue code;
  std::string name;

  friend bool operator==(const CodedValue&, const CodedValue&) = default;
};

struct Domain {
  std::string name;
  std::string description;
  FieldType field_type = FieldType::kString;
  DomainType type = DomainType::kCodedValue;
  std::vector<CodedValue> coded_values;
  FieldValue minimum;  // Both ends are allowed.
  FieldValue maximum;

  // Null is always allowed. The value must have the form that `field_type` holds.
  bool Allows(const FieldValue& value) const;

  friend bool operator==(const Domain&, const Domain&) = default;
};

HRESULT FindDomain(Workspace& workspace, std::string_view name, Domain& domain);  // S_FALSE when there is none.
HRESULT AddDomain(Workspace& workspace, const Domain& domain);                    // E_ALREADYEXISTS.
// Replaces the domain of that name. Its field type cannot change while a field uses it.
HRESULT AlterDomain(Workspace& workspace, const Domain& domain);
HRESULT CanDeleteDomain(Workspace& workspace, std::string_view name, bool& can_delete);
HRESULT DeleteDomain(Workspace& workspace, std::string_view name);  // Refused while a field uses it.

// Fails unless `domain` is empty, or names a domain for fields of this type.
HRESULT CheckDomainFits(Workspace& workspace, std::string_view domain, const Field& field);

struct DomainUsage {
  int count = 0;               // Of the tables that have a field with the domain.
  bool outside_scope = false;  // Whether the scope lacks one of them.
};

HRESULT GetCountOfObjectClassesUsingDomain(Workspace& workspace, std::string_view name,
                                           const std::vector<std::string>& scope, DomainUsage& usage);

}  // namespace zandrel
