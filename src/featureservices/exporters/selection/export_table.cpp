#include "featureservices/exporters/selection/export_table.h"

#include <algorithm>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr int kHighestNameSuffix = 99;

void NameColumn(const Table& table, std::string_view default_name, std::string& name) {
  if (name.empty()) name = default_name;
  IgnoreFailure(PortalUtils::MakeUniqueFieldName(table.GetFields(), name));
}

HRESULT TakeLayerName(ExportTable& entry, std::set<std::string>& taken) {
  entry.target_name = entry.layer_name;
  for (int suffix = 0; !taken.insert(entry.target_name).second; ++suffix) {
    if (suffix > kHighestNameSuffix) return Fail(E_FAIL, "Too many layers are called '{}'.", entry.layer_name);
    entry.target_name = fmt::format("{}{}", entry.layer_name, suffix);
  }
  return S_OK;
}

}  // namespace

bool ExportTable::Shows(const Field& field) const {
  return visible_fields.empty() || visible_fields.contains(field.name) || field.type == FieldType::kOID ||
         field.type == FieldType::kGeometry;
}

void ExportTableList::AddTable(ExportTable entry) {
  if (std::ranges::count(tables, entry.table, &ExportTable::table) > 0) return;
  NameColumn(*entry.table, "x", entry.x_column);
  NameColumn(*entry.table, "y", entry.y_column);
  tables.push_back(std::move(entry));
}

QueryFilter ExportTableList::FilterOf(const ExportTable& entry) const {
  QueryFilter filter{.where = entry.where, .geometry = view_geometry, .relation = view_relation};
  for (const Field& field : entry.table->GetFields()) {
    if (entry.Shows(field)) filter.sub_fields.push_back(field.name);
  }
  return filter;
}

HRESULT ComputeTargetNames(ExportTableList& list, bool use_layer_names) {
  std::set<std::string> taken;
  for (ExportTable& entry : list.tables) {
    if (use_layer_names) {
      RETURN_IF_FAILED(TakeLayerName(entry, taken));
    } else {
      entry.target_name = ParseTableName(entry.table->Name()).table;
    }
  }
  return S_OK;
}

}  // namespace zandrel
