/*
 * Applies a layer's limits on fields and rows to what a client asks of the table. The constructor
 * sorts the fields into shown and hidden once, and the lookup, the check of the client's SQL and
 * the reading of rows rely on that. Select joins the definition query, ownership and area of
 * interest with the client's filter. ReadFeatures applies no row limits itself, so its IDs must
 * come from Select.
 */
#include "platform/mapping/features/internal/served_layer.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/row_json.h"
#include "platform/geodatabase/request_sql.h"
#include "platform/mapping/features/feature_server.h"

namespace zandrel {
namespace {

bool IsOn(const Variant& value) { return value.AsBool().value_or(false); }

// Nobody may change a row that they may not see.
bool IsOpenToOthers(const PropertySet& properties, RowAccess access) {
  using namespace FeatureServerProperty;
  if (!IsOn(properties[kOwnershipBasedAccess])) return true;
  if (!IsOn(properties[kAllowOthersToQuery])) return false;
  // Unset properties count as off. With ownership and others' queries on but updates off, a user
  // queries all rows and updates only their own.
  return access == RowAccess::kQuery ||
         IsOn(properties[access == RowAccess::kUpdate ? kAllowOthersToUpdate : kAllowOthersToDelete]);
}

}  // namespace

ServedLayer::ServedLayer(const LayerInfo& info, TablePtr table, const PropertySet& properties)
    : info_(&info), table_(std::move(table)), properties_(&properties) {
  for (const Field& field : table_->GetFields()) {
    // Rows are named by these IDs, so they are shown even when the layer does not list them. The
    // qualified name is needed because the member FindField hides the function.
    const bool shown = field.type == FieldType::kOID || field.type == FieldType::kGlobalID ||
                       zandrel::FindField(info.table_fields, field.name) >= 0;
    (shown ? shown_fields_ : hidden_fields_).push_back(field.name);
  }
}

HRESULT ServedLayer::FindField(std::string_view name, int& index) const {
  index = table_->FindField(name);
  // The index may be set even on failure, as for a hidden field, so it counts only with S_OK.
  if (index >= 0 && std::ranges::count(shown_fields_, table_->GetFields()[index].name) > 0) return S_OK;
  return Fail(GDB_E_FIELD_NOT_FOUND, "The layer has no field '{}'.", name);
}

bool ServedLayer::IsMaintained(int index) const {
  const EditorTracking& tracking = table_->Definition().editor_tracking;
  // A field that the table lacks gives a negative index here, which a negative argument could
  // match, so pass a real one.
  const int maintained[] = {table_->ObjectIdIndex(),
                            table_->GlobalIdIndex(),
                            table_->AreaIndex(),
                            table_->LengthIndex(),
                            table_->FindField(tracking.creator_field),
                            table_->FindField(tracking.creation_date_field),
                            table_->FindField(tracking.editor_field),
                            table_->FindField(tracking.edit_date_field)};
  return std::ranges::count(maintained, index) > 0;
}

bool ServedLayer::IsEditable(int index) const {
  const Field& field = table_->GetFields()[index];
  for (const JsonValue& described : info_->service_definition["fields"].Elements()) {
    // A description without "editable" compares unequal to false and forbids nothing. It can take
    // editing away but not grant it.
    if (EqualsNoCase(described["name"].Text(), field.name) && described["editable"].AsBool() == false) return false;
  }
  return field.editable && !IsMaintained(index);
}

// Rows have owners only where editor tracking records their creator.
HRESULT ServedLayer::WhereAllowed(RowAccess access, std::string& where) const {
  const std::string& creator = table_->Definition().editor_tracking.creator_field;
  std::string owned;
  if (!creator.empty() && !IsOpenToOthers(*properties_, access) &&
      !IsOn(GetServerProperty(ServerProperty::kIsServiceOwner))) {
    RETURN_IF_FAILED(table_->WhereEquals(creator, table_->GetWorkspace().Editor(), owned));
  }
  return CombineWhereClauses(info_->definition_query, owned, where);
}

HRESULT ServedLayer::Select(const QueryFilter& wanted, RowAccess access, ObjectIds& object_ids) const {
  // Just the client's clause is checked, as the layer's own may use hidden fields. Filtering on a
  // hidden field would reveal its values.
  RETURN_IF_FAILED(CheckRequestSql(wanted.where, hidden_fields_));
  std::string allowed;
  RETURN_IF_FAILED(WhereAllowed(access, allowed));
  QueryFilter filter = wanted;
  RETURN_IF_FAILED(CombineWhereClauses(allowed, wanted.where, filter.where));
  object_ids.clear();
  RETURN_IF_FAILED(table_->SelectObjectIds(filter, object_ids));
  if (info_->area_of_interest.IsNull()) return S_OK;

  // A filter has one geometry, and the client's may have taken it, so the area needs a second pass
  // over the first one's IDs: 3, 5 and 8 become 3 and 8 if 5 lies outside.
  const QueryFilter in_area{.geometry = info_->area_of_interest, .object_ids = std::exchange(object_ids, {})};
  return table_->SelectObjectIds(in_area, object_ids);
}

HRESULT ServedLayer::CheckStillHolds(const ObjectIds& object_ids) const {
  if (info_->definition_query.empty() && info_->area_of_interest.IsNull()) return S_OK;
  int64_t count = 0;
  RETURN_IF_FAILED(table_->Count(
      {.where = info_->definition_query, .geometry = info_->area_of_interest, .object_ids = object_ids}, count));
  // The IDs must be distinct: 7 given twice counts as one row against two and fails.
  return count == std::ssize(object_ids) ? S_OK : Fail(GDB_E_INVALID_VALUE, "The row would lie outside the layer.");
}

HRESULT ServedLayer::ReadFeatures(const ObjectIds& object_ids, JsonArray& features) const {
  Cursor cursor;
  RETURN_IF_FAILED(table_->Search({.sub_fields = shown_fields_, .object_ids = object_ids}, cursor));
  // The brackets make the rows one JSON array, so that no rows give "[]".
  std::string text = "[";
  const auto append = [&](std::string_view piece) {
    text += piece;
    return S_OK;
  };
  int64_t count = 0;
  RETURN_IF_FAILED(WriteRows(cursor, RowSerializer(*table_, shown_fields_), append, count));
  text += ']';
  return JsonArray::Parse(text, features);
}

}  // namespace zandrel
