/*
 * Keeps registers of names that stand for open tables, open relationship classes and filtered
 * layers, and resolves the text of a tool's parameter against them before treating it as a path.
 * The registers belong to the thread, so a view must be looked up, and destroyed, on the thread
 * that made it.
 */
#include "platform/stocktools/table_view.h"

#include <map>

#include "platform/com/guid.h"

namespace zandrel {
namespace {

// The transparent comparison lets a string_view be looked up without building a string.
thread_local std::map<std::string, TablePtr, std::less<>> lent_tables;
thread_local std::map<std::string, std::pair<WorkspacePtr, std::string>, std::less<>> lent_relationship_classes;
// By the catalog path, so that a layer holds no connection open.
thread_local std::map<std::string, std::pair<std::string, std::string>, std::less<>> layers;

}  // namespace

TableView::TableView(Table& table) : name_(table.Name() + ToString(NewGuid())) {
  // The register shares ownership, so the table lives at least as long as its view; it must
  // already be held by a shared pointer. The new GUID keeps two views of one table apart.
  lent_tables.emplace(name_, table.shared_from_this());
}

TableView::~TableView() { lent_tables.erase(name_); }

HRESULT OpenTableParameter(std::string_view text, TablePtr& table) {
  const auto lent = lent_tables.find(text);
  if (lent == lent_tables.end()) return Table::Open(text, table);
  table = lent->second;
  return S_OK;
}

HRESULT AddLayerView(const Table& table, std::string_view where, std::string& name) {
  // Refused now, with the reason, rather than by the first tool that reads the view.
  std::string written;
  RETURN_IF_FAILED(WriteWhereClause(where, table.GetFields(), table.Name(), written));
  name = table.Name() + "_Layer" + ToString(NewGuid());
  // Nothing erases this entry, unlike those of the views.
  layers.emplace(name, std::pair(table.CatalogPath().Text(), std::string(where)));
  return S_OK;
}

HRESULT OpenLayerParameter(std::string_view text, TablePtr& table, std::string& where) {
  const auto layer = layers.find(text);
  if (layer == layers.end()) {
    where.clear();
    // The clause is cleared first, so that a caller's old text does not filter a plain table.
    return OpenTableParameter(text, table);
  }
  where = layer->second.second;
  // Opened anew from the stored path at each call, not through the connection of the table that
  // the layer was made from.
  return Table::Open(FileSystemPath(layer->second.first), table);
}

RelationshipClassView::RelationshipClassView(Workspace& workspace, std::string_view name)
    : name_(std::string(name) + ToString(NewGuid())) {
  lent_relationship_classes.emplace(name_, std::pair(workspace.shared_from_this(), std::string(name)));
}

RelationshipClassView::~RelationshipClassView() { lent_relationship_classes.erase(name_); }

HRESULT OpenRelationshipClassParameter(std::string_view text, WorkspacePtr& workspace, std::string& name) {
  if (const auto lent = lent_relationship_classes.find(text); lent != lent_relationship_classes.end()) {
    workspace = lent->second.first;
    name = lent->second.second;
    return S_OK;
  }
  const FileSystemPath path(text);
  // The last part of the path is the class, and what stands before it is the workspace.
  name = path.FileName();
  return Workspace::Open(path.Parent(), workspace);
}

}  // namespace zandrel
