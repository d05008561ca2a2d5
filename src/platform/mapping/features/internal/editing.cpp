/*
 * Carries out the two operations that change rows directly: lists of adds, updates and deletes,
 * and calculating fields over a selection. Both first settle which version the edit belongs to,
 * then run the actual work as a callback that is told whether it is in a branch. Rows of edit
 * lists go on to the layer editor, while a calculation updates its table in one call. Neither
 * commits the request itself; that is left to the caller.
 */
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geodatabase/request_sql.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/mapping/features/internal/layer_editor.h"
#include "platform/mapping/features/internal/operations.h"

namespace zandrel {
namespace {

// Resolves the field before it reads the value, because the value is converted to that field's
// type. Geometry fields are refused even when they are editable.
HRESULT ReadAssignment(const ServedLayer& layer, const JsonObject& json, Assignment& assignment) {
  int index = -1;
  RETURN_IF_FAILED(json.Require("field", assignment.field));
  RETURN_IF_FAILED(layer.FindField(assignment.field, index));
  const Field& field = layer.GetTable().GetFields()[index];
  if (!layer.IsEditable(index) || field.type == FieldType::kGeometry) {
    return Fail(GDB_E_INVALID_VALUE, "The field '{}' cannot be calculated.", field.name);
  }
  assignment.expression = Trim(json["sqlExpression"].Text());
  // The two sides are equal when both members are given or neither is, and both cases are refused.
  // An expression of blanks is trimmed to nothing and counts as not given.
  if (json.Has("value") == !assignment.expression.empty()) {
    return Fail(E_INVALIDARG, "The field '{}' needs either a 'value' or a 'sqlExpression'.", field.name);
  }
  RETURN_IF_FAILED(CheckRequestSql(assignment.expression, layer.HiddenFields()));
  return ToFieldValue(json["value"], field, assignment.value);
}

// A branch version holds its own rows of archived tables only; the edits of another would be lost with the view.
HRESULT RequireVersioned(const ServedLayer& layer, bool in_branch) {
  if (!in_branch || layer.GetTable().Definition().archiving) return S_OK;
  return Fail(E_INVALIDARG, "The layer {} is not archived, so it cannot be edited in a branch version.", layer.Id());
}

HRESULT ApplyEditsAsGiven(FeatureRequest& request, const EditOptions& options, bool in_branch, JsonObject& answer) {
  const JsonObject& input = request.Input();

  ServedLayer layer;
  // A request to one layer carries the lists at its top level, and the results become the answer
  // itself. A request to the service carries an array of such objects, each with a layer's ID, and
  // gets its results in the same order.
  if (request.AddressesLayer()) {
    if (!input.Has("adds") && !input.Has("updates") && !input.Has("deletes")) {
      return Fail(E_INVALIDARG, "The request has no 'adds', 'updates' or 'deletes'.");
    }
    RETURN_IF_FAILED(request.OpenAddressedLayer(layer));
    RETURN_IF_FAILED(RequireVersioned(layer, in_branch));
    return EditLayer(request, layer, options, input, answer);
  }

  JsonArray edits;
  JsonArray results;
  RETURN_IF_FAILED(input.Require("edits", edits));
  for (const JsonValue& layer_edits : edits) {
    // The variable is reused for each layer. The request keeps the tables open, so replacing it
    // does not end the locks of the layers before.
    RETURN_IF_FAILED(request.OpenLayer(layer_edits["id"], layer));
    RETURN_IF_FAILED(RequireVersioned(layer, in_branch));
    JsonObject layer_results{{"id", layer.Id()}};
    RETURN_IF_FAILED(EditLayer(request, layer, options, layer_edits.Members(), layer_results));
    results.Add(layer_results);
  }
  answer = {{"editResults", results}};
  return S_OK;
}

HRESULT CalculateAsGiven(FeatureRequest& request, bool in_branch, JsonObject& answer) {
  std::optional<std::string> where;
  JsonArray expressions;
  ServedLayer layer;
  RETURN_IF_FAILED(request.Input().Read("where", where));
  RETURN_IF_FAILED(request.Input().Require("calcExpression", expressions));
  if (expressions.IsEmpty()) return Fail(E_INVALIDARG, "The request calculates no field.");
  RETURN_IF_FAILED(request.OpenAddressedLayer(layer));
  RETURN_IF_FAILED(RequireVersioned(layer, in_branch));

  std::vector<Assignment> assignments;
  for (const JsonValue& expression : expressions) {
    RETURN_IF_FAILED(ReadAssignment(layer, expression.Members(), assignments.emplace_back()));
  }
  ObjectIds object_ids;
  int64_t count = 0;
  // The IDs are settled before the update. A calculation may change a field that 'where' tests,
  // and the check afterwards must still cover the very rows that were updated.
  RETURN_IF_FAILED(layer.Select({.where = where.value_or("")}, RowAccess::kUpdate, object_ids));
  RETURN_IF_FAILED(layer.GetTable().UpdateRows({.object_ids = object_ids}, assignments, Stamping::kStamp, count));
  RETURN_IF_FAILED(layer.CheckStillHolds(object_ids));
  answer = {{"success", true}, {"updatedFeatureCount", count}};
  return S_OK;
}

// Runs an edit in the branch version that "gdbVersion" names, within the client's session when "sessionId" names one,
// so that the default stays as it was; without one, or naming the default, the edit is the default's. `first_layer`
// joins the request to its database, in which the version is.
template <class Edit>
HRESULT EditInRequestedVersion(FeatureRequest& request, const JsonValue& first_layer, Edit edit) {
  std::optional<std::string> version;
  std::optional<std::string> session;
  RETURN_IF_FAILED(request.Input().Read("gdbVersion", version));
  RETURN_IF_FAILED(request.Input().Read("sessionId", session));
  // Edits of the default need no scope, so no layer is opened ahead of the edit here.
  if (!version || NamesDefaultVersion(*version)) return edit(false);
  ServedLayer first;
  // Opening a layer is what gives the request its workspace, so this has to come before
  // GetWorkspace.
  RETURN_IF_FAILED(request.AddressesLayer() ? request.OpenAddressedLayer(first)
                                            : request.OpenLayer(first_layer, first));
  VersionEditScope scope(request.GetWorkspace().shared_from_this());
  RETURN_IF_FAILED(scope.Begin(*version, ReadGuidText(session.value_or(""))));
  // A failed edit returns without the scope's commit. The request's own commit follows later, once
  // the operation has returned.
  RETURN_IF_FAILED(edit(true));
  return scope.Commit();
}

}  // namespace

HRESULT ApplyEdits(FeatureRequest& request, JsonObject& answer) {
  const JsonObject& input = request.Input();
  std::optional<bool> all_or_nothing;
  std::optional<bool> use_global_ids;
  RETURN_IF_FAILED(input.Read("rollbackOnFailure", all_or_nothing));
  RETURN_IF_FAILED(input.Read("useGlobalIds", use_global_ids));
  // When the client says nothing, one failed edit fails the whole request, and rows are found by
  // their ObjectIDs.
  const EditOptions options{all_or_nothing.value_or(true), use_global_ids.value_or(false)};
  // All layers of a request must lie in one database, so the first one is enough to find the
  // version.
  return EditInRequestedVersion(request, input["edits"].Elements()[0]["id"],
                                [&](bool in_branch) { return ApplyEditsAsGiven(request, options, in_branch, answer); });
}

HRESULT Calculate(FeatureRequest& request, JsonObject& answer) {
  // Checked before any layer is opened. ApplyEdits has no such line, because there the capability
  // depends on which lists are filled.
  RETURN_IF_FAILED(request.Require(Capability::kUpdate));
  // A calculation works on the addressed layer only, so there is no layer ID in the input to pass.
  return EditInRequestedVersion(request, JsonValue(),
                                [&](bool in_branch) { return CalculateAsGiven(request, in_branch, answer); });
}

}  // namespace zandrel
