#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/table.h"

namespace zandrel {

// Lends an open table, under a name, to the stock tools that this thread runs. They then work through the lender's
// connection, and so under its schema lock, which would refuse a connection of their own.
class TableView {
 public:
  explicit TableView(Table& table);
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;
  ~TableView();

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The table that a tool's parameter names: a view, or else a catalog path.
HRESULT OpenTableParameter(std::string_view text, TablePtr& table);

// A selection of a table's rows by a where clause, under a name that the stock tools of this thread take as they take a
// table: `OpenLayerParameter` gives the table and the clause. The name lasts as long as the thread.
HRESULT AddLayerView(const Table& table, std::string_view where, std::string& name);
// A layer's table and where clause, or else the table that `OpenTableParameter` finds, with no clause.
HRESULT OpenLayerParameter(std::string_view text, TablePtr& table, std::string& where);

// Lends a relationship class of an open workspace in the same way, so that a tool works through that connection.
class RelationshipClassView {
 public:
  RelationshipClassView(Workspace& workspace, std::string_view name);
  RelationshipClassView(const RelationshipClassView&) = delete;
  RelationshipClassView& operator=(const RelationshipClassView&) = delete;
  ~RelationshipClassView();

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The workspace and the name of the relationship class that a tool's parameter names: a view, or else a catalog path
// "<workspace>/<relationship class>".
HRESULT OpenRelationshipClassParameter(std::string_view text, WorkspacePtr& workspace, std::string& name);

}  // namespace zandrel
