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

}  // namespace zandrel
