#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/table.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

enum class RowAccess { kQuery, kUpdate, kDelete };
using ObjectIds = std::vector<int64_t>;

// A table as a feature service shows it to the current user: some of its rows, and some of its fields.
class ServedLayer {
 public:
  ServedLayer() = default;
  // `info` and `properties` must outlive it.
  ServedLayer(const LayerInfo& info, TablePtr table, const PropertySet& properties);

  int Id() const { return info_->id; }
  const LayerInfo& Info() const { return *info_; }
  Table& GetTable() const { return *table_; }

  // The GlobalID is always shown, because replicas know rows by it.
  const std::vector<std::string>& ShownFields() const { return shown_fields_; }
  const std::vector<std::string>& HiddenFields() const { return hidden_fields_; }
  // The index in the table. GDB_E_FIELD_NOT_FOUND for a hidden field too.
  HRESULT FindField(std::string_view name, int& index) const;
  // Whether the geodatabase fills the field: the IDs, editor tracking, and the shape's area and length.
  bool IsMaintained(int index) const;
  bool IsEditable(int index) const;

  // Those rows of the layer that `wanted` selects and that the user may treat so. Its where clause is the client's.
  HRESULT Select(const QueryFilter& wanted, RowAccess access, ObjectIds& object_ids) const;
  // GDB_E_INVALID_VALUE when an edit has taken one of the rows out of the layer.
  HRESULT CheckStillHolds(const ObjectIds& object_ids) const;
  // The shown fields of rows that `Select` gave.
  HRESULT ReadFeatures(const ObjectIds& object_ids, JsonArray& features) const;

 private:
  HRESULT WhereAllowed(RowAccess access, std::string& where) const;

  const LayerInfo* info_ = nullptr;
  TablePtr table_;
  const PropertySet* properties_ = nullptr;
  std::vector<std::string> shown_fields_;
  std::vector<std::string> hidden_fields_;
};

}  // namespace zandrel
