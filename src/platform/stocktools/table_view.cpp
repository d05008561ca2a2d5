#include "platform/stocktools/table_view.h"

#include <map>

#include "platform/com/guid.h"

namespace zandrel {
namespace {

thread_local std::map<std::string, TablePtr, std::less<>> lent_tables;

}  // namespace

TableView::TableView(Table& table) : name_(table.Name() + ToString(NewGuid())) {
  lent_tables.emplace(name_, table.shared_from_this());
}

TableView::~TableView() { lent_tables.erase(name_); }

HRESULT OpenTableParameter(std::string_view text, TablePtr& table) {
  const auto lent = lent_tables.find(text);
  if (lent == lent_tables.end()) return Table::Open(text, table);
  table = lent->second;
  return S_OK;
}

}  // namespace zandrel
