#pragma once

#include <set>
#include <string>

#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/warehouse.h"

namespace zandrel {

// The warehouse's description of one layer's query, with the fields that can serve as its object ID.
class CdwQueryTable {
 public:
  CdwQueryTable(WorkspacePtr workspace, std::string table_name = {})
      : workspace_(std::move(workspace)), table_name_(std::move(table_name)) {}

  // E_FAIL for an empty query.
  HRESULT Open(std::string_view query);
  // Integer columns, and numeric ones of scale 0. E_FAIL when the query has no such field.
  HRESULT IsIntegerField(std::string_view name, bool& is_integer) const;
  // The query's extent in its own spatial reference, as geometry JSON; S_FALSE when it has no shapes.
  HRESULT ComputeExtentJson(JsonObject& extent) const;
  struct CreatedView {
    QueryDescription description;
    std::string query_table_name;
    std::string qualified_name;
  };
  HRESULT CreateDatabaseView(std::string_view view_name, CreatedView& view) const;

  Workspace& GetWorkspace() const { return *workspace_; }
  QueryDescription& Description() { return description_; }
  const QueryDescription& Description() const { return description_; }
  bool IsOidCandidate(std::string_view name) const { return oid_candidates_.contains(std::string(name)); }

 private:
  WorkspacePtr workspace_;
  std::string table_name_;
  QueryDescription description_;
  std::set<std::string, LessNoCase> oid_candidates_;
};

}  // namespace zandrel
