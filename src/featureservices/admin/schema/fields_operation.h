#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Adds and deletes fields, under the table's exclusive schema lock.
namespace zandrel::FSAdminFieldsOperation {

// Adds all of the fields, with their domains, or none. A GlobalID field is passed over when the table has one.
HRESULT AddFields(const FSAdminContext& context, const JsonArray& datasets_in_scope, Table& table,
                  const JsonArray& definitions, JsonArray& domain_map);

// Deletes nothing unless every field exists. It goes on after one that the geodatabase refuses, and returns the first
// such failure.
HRESULT DeleteFields(const FSAdminContext& context, Table& table, const JsonArray& names);

// Gives a field that has just been made the domain and the default value of its definition.
HRESULT ReconcileField(const FSAdminContext& context, const JsonArray& datasets_in_scope, Table& table,
                       const JsonValue& definition, JsonArray& domain_map);

}  // namespace zandrel::FSAdminFieldsOperation
