/*
 * Applies the adds, updates and deletes of one layer and collects a result for each edit. Every
 * edit runs in a session of its own inside the request's transaction, so one can be undone without
 * the others. Each reads and checks its values, announces the change, changes the table and,
 * unless it deletes, checks that the row is still one the layer holds. The options decide whether
 * rows are found by ObjectID or GlobalID, and whether a failed edit ends the request.
 */
#include "platform/mapping/features/internal/layer_editor.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/mapping/features/feature_server.h"

namespace zandrel {
namespace {

// Lives for one EditLayer call and only borrows the request, the layer and the options.
class LayerEditor {
 public:
  LayerEditor(FeatureRequest& request, const ServedLayer& layer, const EditOptions& options)
      : request_(request),
        layer_(layer),
        table_(layer.GetTable()),
        options_(options),
        key_(options.use_global_ids ? table_.GlobalIdIndex() : table_.ObjectIdIndex()) {}

  HRESULT Run(const JsonObject& edits, JsonObject& results) {
    if (key_ < 0) return Fail(E_INVALIDARG, "The layer {} has no GlobalIDs.", layer_.Id());
    // The kinds run in this order whatever the order in the input, so an update can address a row
    // that the same request adds under a GlobalID of the client's choosing.
    const EditKind kinds[] = {{"adds", "addResults", Capability::kCreate, &LayerEditor::Add},
                              {"updates", "updateResults", Capability::kUpdate, &LayerEditor::Update},
                              {"deletes", "deleteResults", Capability::kDelete, &LayerEditor::Delete}};
    for (const EditKind& kind : kinds) {
      std::optional<JsonArray> list;
      JsonArray outcomes;
      RETURN_IF_FAILED(edits.Read(kind.list, list));
      // The capability is demanded only for a list that has edits. The results are set in any
      // case, as an empty array when there were none.
      if (list && !list->IsEmpty()) RETURN_IF_FAILED(ApplyAll(kind, *list, outcomes));
      results.Set(kind.results, outcomes);
    }
    return S_OK;
  }

 private:
  struct EditKind {
    std::string_view list;
    std::string_view results;
    std::string_view capability;
    HRESULT (LayerEditor::*apply)(const JsonValue& edit, Row& row);
  };

  HRESULT ApplyAll(const EditKind& kind, const JsonArray& list, JsonArray& outcomes) {
    RETURN_IF_FAILED(request_.Require(kind.capability));
    for (const JsonValue& edit : list) {
      Row row = table_.NewRow();
      // Ends with each turn of the loop, which undoes the edit unless it was saved.
      EditSession operation;
      RETURN_IF_FAILED(operation.Start(request_.GetWorkspace()));
      const HRESULT hr = (this->*kind.apply)(edit, row);
      if (SUCCEEDED(hr)) {
        RETURN_IF_FAILED(operation.Save());
        outcomes.Add(Success(row));
      } else if (options_.all_or_nothing || ErrorCodeOf(hr) == kServerError) {
        // A server fault stops the request even when single failures are allowed. The number of
        // outcomes so far is the index of the failed edit, so the third add is named as adds[2].
        return Fail(hr, "Layer {}, {}[{}]: {}", layer_.Id(), kind.list, outcomes.Size(), DescribeFailure(hr));
      } else {
        const JsonObject error{{"code", ErrorCodeOf(hr)}, {"description", DescribeFailure(hr)}};
        outcomes.Add(JsonObject{{"success", false}, {"error", error}});
      }
    }
    return S_OK;
  }

  JsonObject Success(const Row& row) const {
    JsonObject result{{"objectId", ToJson(FieldType::kOID, row[table_.ObjectIdIndex()])}};
    if (const int index = table_.GlobalIdIndex(); index >= 0) {
      result.Set("globalId", ToJson(FieldType::kGlobalID, row[index]));
    }
    result.Set("success", true);
    return result;
  }

  HRESULT Add(const JsonValue& feature, Row& row) {
    // With GlobalIDs in use, a key the client sends is kept for the new row. Without one, the row
    // is simply inserted.
    if (const JsonValue key = KeyOf(feature); options_.use_global_ids && !key.IsNull()) {
      RETURN_IF_FAILED(ToFieldValue(key, KeyField(), row[key_]));
      // Only tells whether the row exists. Update fetches it again, this time under the user's
      // rights.
      Row earlier;
      if (options_.repeatable && table_.FindRow(KeyField().name, row[key_], earlier) == S_OK) {
        // The list was let through on the right to create, which does not cover changing a row
        // that is already there.
        RETURN_IF_FAILED(request_.Require(Capability::kUpdate));
        return Update(feature, row);
      }
    }
    RETURN_IF_FAILED(ReadValues(feature, row));
    RETURN_IF_FAILED(Announce(std::nullopt));
    RETURN_IF_FAILED(table_.InsertRow(row, {.keep_global_ids = options_.use_global_ids}));
    // The row has its ObjectID only after the insert, so the check comes last, and a failure
    // leaves the session to undo the insert.
    return layer_.CheckStillHolds({ObjectIdOf(row)});
  }

  HRESULT Update(const JsonValue& feature, Row& row) {
    RETURN_IF_FAILED(Fetch(KeyOf(feature), RowAccess::kUpdate, row));
    const int shape = table_.ShapeIndex();
    // Copied now, because ReadValues overwrites the row in place.
    const FieldValue old_shape = shape < 0 ? FieldValue() : row[shape];
    RETURN_IF_FAILED(ReadValues(feature, row));
    // Sending the same shape back is allowed. Only a property that is explicitly false refuses a
    // changed one.
    if (shape >= 0 && !(row[shape] == old_shape) &&
        request_.Properties()[FeatureServerProperty::kAllowGeometryUpdates].AsBool() == false) {
      return Fail(E_ACCESSDENIED, "The service does not allow geometry updates.");
    }
    RETURN_IF_FAILED(Announce(ObjectIdOf(row)));
    RETURN_IF_FAILED(table_.UpdateRow(row));
    return layer_.CheckStillHolds({ObjectIdOf(row)});
  }

  HRESULT Delete(const JsonValue& key, Row& row) {
    const HRESULT hr = Fetch(key, RowAccess::kDelete, row);
    // When a request may be repeated, a row that is already gone counts as deleted. Its key is put
    // into the empty row so that the result can name it.
    if (hr == GDB_E_ROW_NOT_FOUND && options_.repeatable) return ToFieldValue(key, KeyField(), row[key_]);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(Announce(std::nullopt));
    return table_.DeleteRow(ObjectIdOf(row));
  }

  // A row that the user may not see is answered as one that does not exist.
  HRESULT Fetch(const JsonValue& key, RowAccess access, Row& row) const {
    if (key.IsNull()) return Fail(E_INVALIDARG, "The edit has no '{}'.", KeyField().name);
    FieldValue value;
    QueryFilter filter;
    ObjectIds found;
    RETURN_IF_FAILED(ToFieldValue(key, KeyField(), value));
    RETURN_IF_FAILED(table_.WhereEquals(KeyField().name, value, filter.where));
    RETURN_IF_FAILED(layer_.Select(filter, access, found));
    if (!found.empty()) return table_.GetRow(found.front(), row);

    // Nothing was found with the wanted access. Asking again for mere visibility tells a row that
    // is missing from one that the user can see but not change.
    RETURN_IF_FAILED(layer_.Select(filter, RowAccess::kQuery, found));
    return found.empty() ? Fail(GDB_E_ROW_NOT_FOUND, "The layer has no row {}.", key.Text())
                         : Fail(E_ACCESSDENIED, "The row {} belongs to another user.", key.Text());
  }

  // Clients send whole rows back, so a field that they may not change is refused only when they do.
  HRESULT ReadValues(const JsonValue& feature, Row& row) const {
    std::optional<JsonObject> attributes;
    if (!feature.AsObject()) return Fail(E_INVALIDARG, "The edit is not a feature.");
    RETURN_IF_FAILED(feature.Members().Read("attributes", attributes));
    for (const auto& [name, json] : attributes.value_or(JsonObject())) {
      int index = -1;
      RETURN_IF_FAILED(layer_.FindField(name, index));
      // Maintained fields are skipped without complaint, whatever value the client sends.
      if (!layer_.IsMaintained(index)) RETURN_IF_FAILED(ReadValue(json, index, row));
    }
    const JsonValue* geometry = feature.Members().Find("geometry");
    // A geometry sent to a plain table is ignored, and a feature without the member keeps the
    // shape it has.
    return geometry && table_.IsFeatureClass() ? ReadValue(*geometry, table_.ShapeIndex(), row) : S_OK;
  }

  HRESULT ReadValue(const JsonValue& json, int index, Row& row) const {
    const Field& field = table_.GetFields()[index];
    // A value that comes back just as it was sent out needs no conversion. The comparison further
    // down catches the same value written differently.
    if (json == ToJson(field.type, row[index])) return S_OK;
    FieldValue value;
    RETURN_IF_FAILED(ToFieldValue(json, field, value));
    // A shape that names no spatial reference is taken to be in the field's, and must have it
    // before it is compared with the stored one.
    if (auto* shape = std::get_if<Geometry>(&value); shape && shape->GetSpatialReference().IsUnknown()) {
      *shape = shape->WithSpatialReference(field.geometry.spatial_reference);
    }
    if (!(value == row[index]) && !layer_.IsEditable(index)) {
      return Fail(GDB_E_INVALID_VALUE, "The field '{}' is not editable.", field.name);
    }
    row[index] = std::move(value);
    return S_OK;
  }

  // Gives null when the key is absent. Adds and updates carry the key among their attributes,
  // whereas an entry of the deletes is itself the key.
  JsonValue KeyOf(const JsonValue& feature) const {
    for (const auto& [name, value] : feature["attributes"].Members()) {
      if (EqualsNoCase(name, KeyField().name)) return value;
    }
    return {};
  }

  const Field& KeyField() const { return table_.GetFields()[key_]; }
  // The row must have been fetched or inserted, since std::get throws when the field holds no
  // integer.
  int64_t ObjectIdOf(const Row& row) const { return std::get<int64_t>(row[table_.ObjectIdIndex()]); }

  // Called after the values are checked and before the table changes, so a failure here stops the
  // edit. Only an update passes a row's ID.
  HRESULT Announce(std::optional<int64_t> updated_row) const {
    return options_.before_change ? options_.before_change(updated_row) : S_OK;
  }

  FeatureRequest& request_;
  const ServedLayer& layer_;
  Table& table_;
  const EditOptions& options_;
  const int key_;
};

}  // namespace

HRESULT EditLayer(FeatureRequest& request, const ServedLayer& layer, const EditOptions& options,
                  const JsonObject& edits, JsonObject& results) {
  return LayerEditor(request, layer, options).Run(edits, results);
}

}  // namespace zandrel
