#include "featureservices/admin/capabilities/editor_tracking_operation.h"

#include "featureservices/hosteddata/editor_tracking_fields.h"

namespace zandrel {
namespace {

JsonObject DescribeRegisteredFields(const EditorTracking& tracking) {
  return {{"creatorField", tracking.creator_field},
          {"editorField", tracking.editor_field},
          {"creationDateField", tracking.creation_date_field},
          {"editDateField", tracking.edit_date_field}};
}

JsonObject DescribeNewFields(const EditorTracking& tracking) {
  return {{"creationDateField", tracking.creation_date_field},
          {"creatorField", tracking.creator_field},
          {"editDateField", tracking.edit_date_field},
          {"editorField", tracking.editor_field}};
}

// Gives each role the name that it will use. `to_add` has those of them that the table lacks.
HRESULT ResolveFieldNames(const Table& table, EditorTracking& names, EditorTracking& to_add) {
  for (const EditorTrackingRole& role : kEditorTrackingRoles) {
    std::string& name = names.*role.field;
    const int index = table.FindField(name);
    if (index >= 0 && table.GetFields()[index].type == role.type) continue;
    if (name.empty()) return Fail(E_INVALIDARG, "An editor tracking field needs a name.");
    RETURN_IF_FAILED(MakeFieldNameUnique(table, name));
    to_add.*role.field = name;
  }
  return S_OK;
}

}  // namespace

HRESULT FSAdminEditorTrackingOperation::Enable(const JsonValue& dataset, JsonArray& results) {
  lock_.Release();
  std::string name;
  TablePtr table;
  JsonObject wanted;
  RETURN_IF_FAILED(context_.Require(dataset.Members(), "dataset", name, "EnableEditorTracking internal error."));
  RETURN_IF_FAILED(OpenTable(name, table));
  RETURN_IF_FAILED(context_.Require(dataset.Members(), "editFieldsInfo", wanted, "editFieldsInfo not found."));
  RETURN_IF_FAILED(Lock(*table));

  RemoveAdditionsOnRollBack(table);
  JsonObject in_use;
  RETURN_IF_FAILED(EnableOnTable(*table, wanted, in_use));
  results.Add(JsonObject{{"dataset", name}, {"editFieldsInfo", in_use}});
  return S_OK;
}

HRESULT FSAdminEditorTrackingOperation::Disable(const JsonValue& dataset, JsonArray& results) {
  lock_.Release();
  if (!dataset.IsString()) return context_.Refuse(E_FAIL, "GP Tool internal error.");
  TablePtr table;
  RETURN_IF_FAILED(OpenTable(dataset.Text(), table));

  JsonObject result{{"dataset", dataset}};
  if (const EditorTracking former = table->Definition().editor_tracking; former.IsEnabled()) {
    RETURN_IF_FAILED(Lock(*table));
    RETURN_IF_FAILED(table->SetEditorTracking({}));
    OnRollBack([table, former] { return table->SetEditorTracking(former); });
    result.Set("editFieldsInfo", DescribeRegisteredFields(former));
  }
  results.Add(result);
  return S_OK;
}

HRESULT FSAdminEditorTrackingOperation::EnableOnTable(Table& table, const JsonObject& wanted,
                                                      JsonObject& in_use) const {
  const auto read = [&](std::string_view key, std::string& name) {
    return context_.Require(wanted, key, name, fmt::format("{} not found.", key));
  };
  EditorTracking names;
  RETURN_IF_FAILED(read("editorField", names.editor_field));
  RETURN_IF_FAILED(read("creatorField", names.creator_field));
  RETURN_IF_FAILED(read("editDateField", names.edit_date_field));
  RETURN_IF_FAILED(read("creationDateField", names.creation_date_field));

  if (table.Definition().editor_tracking.IsEnabled()) {
    in_use = DescribeRegisteredFields(table.Definition().editor_tracking);
    return S_OK;
  }
  RETURN_IF_FAILED(context_.Explain(EnableFields(table, names), "EnableFields failed."));
  in_use = DescribeNewFields(table.Definition().editor_tracking);
  return S_OK;
}

HRESULT FSAdminEditorTrackingOperation::OpenTable(const std::string& name, TablePtr& table) const {
  return context_.Explain(context_.workspace.OpenTable(name, table), "Dataset {} not found.", name);
}

HRESULT FSAdminEditorTrackingOperation::Lock(Table& table) {
  return context_.Explain(lock_.Acquire(table), "kelmExclusiveSchemaLock can not be ACQUIRED.");
}

HRESULT FSAdminEditorTrackingOperation::EnableFields(Table& table, EditorTracking names) const {
  EditorTracking added;
  RETURN_IF_FAILED(ResolveFieldNames(table, names, added));
  RETURN_IF_FAILED(AddEditorTrackingFields(table, added));
  RETURN_IF_FAILED(table.SetEditorTracking(names));
  return FillEditorTrackingFields(table, added, server_user_);
}

}  // namespace zandrel
