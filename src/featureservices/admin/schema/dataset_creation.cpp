/*
 * Creates a feature class or a table from a JSON request. AddFeatureClass and AddTable read the
 * request into a NewDataset, and CreateDataset does the rest for both: it creates the table from
 * the fields that BuildFields could read, goes through the definitions again with ReconcileField,
 * adds the indexes and switches on the capabilities. Until all of these are done, a scope guard
 * stands ready to delete the table and its new domains. The extent is read after that.
 */
#include "featureservices/admin/schema/dataset_creation.h"

#include "featureservices/admin/capabilities/attachments_operation.h"
#include "featureservices/admin/capabilities/editor_tracking_operation.h"
#include "featureservices/admin/capabilities/sync_operation.h"
#include "featureservices/admin/schema/fields_operation.h"
#include "featureservices/admin/schema/indexes_operation.h"
#include "featureservices/hosteddata/definitions.h"
#include "platform/framework/scope_exit.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// `shape` is set for a feature class and empty for a table. Its presence alone adds the geometry
// field and puts tableExtent into the result.
struct NewDataset {
  std::string name;
  JsonArray datasets_in_scope;
  JsonArray field_definitions;
  std::optional<Field> shape;
};

// A member that does not read as a boolean counts as off.
bool IsOn(const JsonObject& request, std::string_view name) { return request[name].AsBool().value_or(false); }

// A definition that cannot be read is left out here, and fails the request when its domain is to be assigned.
Fields BuildFields(const NewDataset& dataset) {
  Fields fields;
  // Of three definitions with one unreadable, two fields are built, and three with the shape of a
  // feature class. CreateDataset still hands all three definitions to ReconcileField.
  for (const JsonValue& definition : dataset.field_definitions) {
    if (Field field; SUCCEEDED(FieldFromJson(definition.Members(), field))) fields.push_back(field);
  }
  if (dataset.shape) fields.push_back(*dataset.shape);
  return fields;
}

JsonObject BuildTableExtentJson(Table& table) {
  Envelope extent;
  // The dataset is finished by now, so a failed reading does not fail the request; `extent` is
  // then reported as it stands.
  IgnoreFailure(table.GetExtent(extent));
  const SpatialReference& system = table.GetGeometryDef().spatial_reference;
  JsonObject reference;
  if (system.IsUnknown()) {
    reference = {{"wkid", nullptr}, {"wkt", nullptr}};
  } else {
    // A known system without a positive id is described by its WKT and gets no wkid member,
    // whereas an unknown one gets both members as nulls.
    if (system.Wkid() > 0) reference.Set("wkid", system.Wkid());
    reference.Set("wkt", system.ToWkt());
  }
  reference.Set("gvxsrid", table.EngineSrid() == 0 ? JsonValue() : table.EngineSrid());

  JsonObject json = ToJson(extent);
  json.Set("spatialReference", reference);
  return json;
}

HRESULT EnableCapabilities(const FSAdminContext& context, const JsonObject& request, Table& table, JsonObject& result) {
  const bool with_sync = IsOn(request, "enableSync");
  const bool with_attachments = IsOn(request, "enableAttachments");
  JsonObject sync;
  JsonObject attachments;
  // Sync goes before attachments. On a table that has none yet, EnableOnTable adds the GlobalIDs
  // to the table itself; with attachments there, it would give them to the attachment table only.
  if (with_sync) {
    RETURN_IF_FAILED(context.Explain(FSAdminSyncOperation(context).EnableOnTable(table, table.Name(), sync),
                                     "ERROR: Enable Sync operation failed."));
  }
  if (with_attachments) {
    RETURN_IF_FAILED(context.Explain(FSAdminAttachmentsOperation::EnableOnTable(context, table, attachments),
                                     "ERROR: Enable Attachments operation failed."));
    RETURN_IF_FAILED(context.Explain(FSAdminAttachmentsOperation::UpgradeSchema(context, table),
                                     "ERROR: Upgrade Attachments operation failed."));
  }
  if (const auto wanted = request["editorTrackingFields"].AsObject()) {
    JsonObject in_use;
    // No server user is passed, since a new table has no rows to put down to one.
    RETURN_IF_FAILED(context.Explain(FSAdminEditorTrackingOperation(context).EnableOnTable(table, *wanted, in_use),
                                     "ERROR: Enable Editor Tracking operation failed."));
    result.Set("editFieldsInfo", in_use);
  }

  if (with_sync) result.Set("datasetView", sync["datasetView"]);
  if (with_attachments) {
    result.Set("attachmentDataset", attachments["dataset"]);
    if (with_sync) result.Set("attachmentDatasetView", attachments["datasetView"]);
    result.Set("primaryKey", attachments["primaryKey"]);
    result.Set("foreignKey", attachments["foreignKey"]);
  }
  return S_OK;
}

HRESULT CreateDataset(const FSAdminContext& context, const JsonObject& request, const NewDataset& dataset,
                      JsonObject& result) {
  const Fields fields = BuildFields(dataset);
  RETURN_IF_FAILED(
      context.Check(FieldChecker(context.workspace.Kind()).Check(fields), "ERROR: Fields validation failed."));
  TablePtr table;
  RETURN_IF_FAILED(context.Check(context.workspace.CreateTable(dataset.name, fields, table),
                                 "ERROR: Creating feature class failed."));

  JsonArray domain_map;
  // Set up only once CreateTable has succeeded, so a failed creation deletes nothing. `domain_map`
  // has to be declared before the guard, which reads it on leaving the scope.
  ScopeExit roll_back([&] {
    const PreservedErrorInfo preserved;
    // The table goes first, so that its fields no longer use the domains when those are deleted.
    IgnoreFailure(table->Delete());
    DeleteCreatedDomains(context.workspace, domain_map);
  });
  for (const JsonValue& definition : dataset.field_definitions) {
    RETURN_IF_FAILED(
        FSAdminFieldsOperation::ReconcileField(context, dataset.datasets_in_scope, *table, definition, domain_map));
  }
  if (const auto indexes = request["indexDefinitions"].AsArray()) {
    RETURN_IF_FAILED(FSAdminIndexesOperation::AddIndexes(context, *table, *indexes));
  }
  RETURN_IF_FAILED(EnableCapabilities(context, request, *table, result));
  // Nothing after this line returns a failure, so a finished dataset is not deleted.
  roll_back.Dismiss();

  if (dataset.shape) result.Set("tableExtent", BuildTableExtentJson(*table));
  if (!domain_map.IsEmpty()) result.Set("domainMap", domain_map);
  return S_OK;
}

}  // namespace

HRESULT AddFeatureClass(const FSAdminContext& context, const JsonObject& request, JsonObject& result) {
  NewDataset dataset;
  // `shape` refers into the optional, so the reads below fill dataset.shape directly; emplacing or
  // resetting it again would leave the reference dangling.
  Field& shape = dataset.shape.emplace(Field{.type = FieldType::kGeometry});
  std::string type_name;
  JsonObject reference;
  // The members are checked before anything is created, and the first that is missing ends the
  // request, so only that one is named when several are absent.
  RETURN_IF_FAILED(context.Require(request, "dataset", dataset.name, "ERROR: Missing dataset."));
  RETURN_IF_FAILED(
      context.Require(request, "datasetsInScope", dataset.datasets_in_scope, "ERROR: Missing datasets in scope."));
  RETURN_IF_FAILED(context.Require(request, "geometryField", shape.name, "ERROR: Missing geometry field."));
  RETURN_IF_FAILED(context.Require(request, "geometryType", type_name, "ERROR: Missing geometryType."));
  RETURN_IF_FAILED(
      context.Require(request, "fieldDefinitions", dataset.field_definitions, "ERROR: Missing fieldDefinitions."));
  RETURN_IF_FAILED(context.Require(request, "spatialReference", reference, "ERROR: Missing spatial reference."));

  RETURN_IF_FAILED(context.Explain(FromJson(reference, shape.geometry.spatial_reference),
                                   "ERROR: Creating spatial reference failed."));
  const std::optional<GeometryType> type = ParseGeometryType(type_name);
  if (!type) {
    return context.Refuse(Fail(E_INVALIDARG, "'{}' is not a geometry type.", type_name), "Creating fields failed.");
  }
  shape.geometry.type = *type;
  shape.geometry.has_z = IsOn(request, "hasZ");
  shape.geometry.has_m = IsOn(request, "hasM");
  return CreateDataset(context, request, dataset, result);
}

HRESULT AddTable(const FSAdminContext& context, const JsonObject& request, JsonObject& result) {
  NewDataset dataset;
  RETURN_IF_FAILED(context.Require(request, "dataset", dataset.name, "ERROR: Missing dataset"));
  RETURN_IF_FAILED(
      context.Require(request, "datasetsInScope", dataset.datasets_in_scope, "ERROR: Missing datasets in scope."));
  RETURN_IF_FAILED(
      context.Require(request, "fieldDefinitions", dataset.field_definitions, "ERROR: Missing fieldDefinitions"));
  // `shape` is still empty here, so geometry members of the request, such as hasZ, are not looked
  // at.
  return CreateDataset(context, request, dataset, result);
}

}  // namespace zandrel
