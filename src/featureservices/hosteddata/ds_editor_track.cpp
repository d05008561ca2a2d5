#include "featureservices/hosteddata/ds_editor_track.h"

#include <algorithm>

#include "featureservices/hosteddata/editor_tracking_fields.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/stocktools/table_view.h"
#include "portal/names.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {

HRESULT DSEditorTrack::SupportsEditorTracking(bool& supported) const {
  supported = false;
  if (!table_->GetWorkspace().IsGeodatabase()) return S_OK;
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(*table_, RelationshipRole::kDestination, relationships));
  supported = std::ranges::none_of(relationships, &RelationshipClass::is_attachment);
  return S_OK;
}

HRESULT DSEditorTrack::EnableWithDefaultFields() {
  if (table_->Definition().editor_tracking.IsEnabled()) {
    return Fail(E_FAIL, "The table '{}' already has editor tracking.", table_->Name());
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*table_));
  EditorTracking names{.creator_field = "Creator",
                       .creation_date_field = "CreationDate",
                       .editor_field = "Editor",
                       .edit_date_field = "EditDate"};
  for (const EditorTrackingRole& role : kEditorTrackingRoles) {
    RETURN_IF_FAILED(MakeFieldNameUnique(*table_, names.*role.field));
  }
  RETURN_IF_FAILED(AddEditorTrackingFields(*table_, names));
  return table_->SetEditorTracking(names);
}

HRESULT DSEditorTrack::StampAllRows(std::string_view user) {
  const EditorTracking& names = table_->Definition().editor_tracking;
  if (!names.IsEnabled()) return Fail(E_FAIL, "The table '{}' has no editor tracking.", table_->Name());
  return FillEditorTrackingFields(*table_, names, user);
}

HRESULT DSEditorTrack::SwitchToUtc() {
  EditorTracking names = table_->Definition().editor_tracking;
  if (!names.IsEnabled()) return Fail(E_FAIL, "The table '{}' has no editor tracking.", table_->Name());
  if (names.dates_in_utc) return S_OK;
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*table_));
  names.dates_in_utc = true;
  return table_->SetEditorTracking(names);
}

HRESULT DSEditorTrack::ConvertDatesToUtc(const TimeReference& source) {
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*table_));
  // A registered field cannot be replaced.
  const EditorTracking names = table_->Definition().editor_tracking;
  RETURN_IF_FAILED(table_->SetEditorTracking({.creator_field = names.creator_field}));

  HRESULT hr = ConvertFieldTimeZone(names.creation_date_field, source);
  if (SUCCEEDED(hr)) hr = ConvertFieldTimeZone(names.edit_date_field, source);
  if (SUCCEEDED(hr)) {
    EditorTracking in_utc = names;
    in_utc.dates_in_utc = true;
    return table_->SetEditorTracking(in_utc);
  }
  const PreservedErrorInfo preserved;
  IgnoreFailure(table_->SetEditorTracking(names));
  return hr;
}

HRESULT DSEditorTrack::ConvertFieldTimeZone(const std::string& name, const TimeReference& source) {
  if (table_->FindField(name) < 0) return Fail(E_UNEXPECTED, "The table '{}' has no field '{}'.", table_->Name(), name);
  const std::string converted = PortalUtils::MakeUniqueName();
  const TableView view(*table_);
  RETURN_IF_FAILED(PortalUtils::ExecuteTool(
      "ConvertTimeZone", {view.Name(), name, ReplaceAll(source.time_zone, " ", "_"), converted, "UTC",
                          source.respects_daylight_saving ? "INPUT_ADJUSTED_FOR_DST" : "INPUT_NOT_ADJUSTED_FOR_DST"}));
  RETURN_IF_FAILED(table_->DeleteField(name));
  return table_->RenameField(converted, name);
}

}  // namespace zandrel
