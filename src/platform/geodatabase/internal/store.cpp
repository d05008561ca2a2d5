/*
 * Holds what the storage formats share: the default answers of Store, which a format overrides
 * when it can do better, and the common refusals with their messages.
 */
#include "platform/geodatabase/internal/store.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

const char* ItemKindName(ItemKind kind) {
  // Indexed by the enum's value, so the order must follow ItemKind: kReplica is 3 and gives
  // "replica".
  constexpr const char* kNames[] = {"table",          "domain",        "relationship",   "replica",
                                    "utilityNetwork", "attributeRule", "networkDiagram", "parcelFabric"};
  return kNames[static_cast<int>(kind)];
}

HRESULT RefuseChangeOfReadOnly(std::string_view path) {
  return Fail(E_ACCESSDENIED, "'{}' is open for reading only.", path);
}

// Searches the full list, ignoring case, and hands back the name as it is stored. S_FALSE is a
// success code that RETURN_IF_FAILED lets through, so callers must check for it; `found` is then
// unchanged.
HRESULT Store::FindTable(std::string_view name, DatasetName& found) {
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(ListTables(names));
  const auto match =
      std::ranges::find_if(names, [&](const DatasetName& each) { return EqualsNoCase(each.name, name); });
  if (match == names.end()) return S_FALSE;
  found = *match;
  return S_OK;
}

HRESULT Store::OpenQuery(const QueryTableDefinition& definition, std::unique_ptr<TableStore>&) {
  return Fail(E_NOTIMPL, "Only a PostgreSQL database runs the query of '{}'.", definition.name);
}

HRESULT Store::GetIntegerKeyColumns(const std::string& name, std::vector<std::string>&) {
  return Fail(E_NOTIMPL, "Only a PostgreSQL database tells the key columns of '{}'.", name);
}

HRESULT RequireCatalog(Workspace& workspace, std::string_view feature) {
  if (workspace.IsGeodatabase()) return S_OK;
  return Fail(E_NOTIMPL, "'{}' is not a geodatabase, and cannot hold {}.", workspace.Path().Text(), feature);
}

}  // namespace zandrel
