/*
 * Publishes a feature service whose layers read a cloud data warehouse, directly, through views
 * made for them, or from snapshots. PublishService drives the run: GetServiceProperties checks the
 * request and fills state_, then either UpdateZDSDefWithCdwObjects or the snapshot refresh points
 * the layers at their data, and only then is the service created. The steps share state_, whose
 * definition is edited in place through layerMap. The objects recorded in created_mvs_ and
 * snapshot_guard_ are marked as kept once the server has accepted the service, and the portal item
 * is updated last.
 */
#include "datastores/cdw/publishing/feature_service_publisher.h"

#include "datastores/cdw_item_files.h"
#include "datastores/refresh/refresh_feature_service.h"
#include "module/method_log.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/document/map_document.h"
#include "portal/client/portal_client.h"
#include "portal/names.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/spatial_details.h"

namespace zandrel {
namespace {

constexpr std::string_view kClass = "CdwFSPublisher";
constexpr ServerLogger kPublishLog{"CdwFSPublisher::PublishService"};
constexpr ServerLogger kCaseLog{"CdwFSPublisher::UpdateZDSDefWithCdwObjects"};

HRESULT ReportMissingProperty(std::string_view name) { return Fail(E_FAIL, "Missing property: {}.", name); }

// Passes the result through unchanged, so it can wrap a call inside RETURN_IF_FAILED. Success
// codes other than S_OK, such as S_FALSE, are not logged as errors.
HRESULT Logged(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kPublishLog.LogMessage(LogLevel::kError, LogCode::kError, text);
  return hr;
}

}  // namespace

// The messages pointer is kept, not the object behind it, and CreateMV dereferences it, so it must
// be non-null and outlive the publisher.
CdwFSPublisher::CdwFSPublisher(const ServerMsgMgr* messages, ServerAdmin admin, FileSystemPath work_folder)
    : messages_(messages), admin_(std::move(admin)), work_folder_(std::move(work_folder)) {}

// The order of the steps matters: everything that can be refused from the request alone is checked
// before objects are made in the warehouse, and those objects must exist before the service that
// reads them. The three output lists are only appended to, and only after the service has been
// created.
HRESULT CdwFSPublisher::PublishService(JsonObject& configuration, std::vector<CreatedServiceRecord>& services,
                                       std::vector<std::string>& datastore_ids, std::vector<std::string>& item_ids) {
  // JSON objects are shared rather than cloned, as the layer map also relies on. Edits made
  // through state_.configuration therefore show up in the caller's configuration, from which the
  // ServiceConfiguration is built below.
  state_.configuration = configuration;
  state_.folder = std::string(kFolderName);
  bool exists = false;
  // A failed check is treated like a missing folder, so CreateFolder then decides whether
  // publishing can go on.
  if (FAILED(admin_.FolderExists(state_.folder, exists)) || !exists) {
    RETURN_IF_FAILED(admin_.CreateFolder(state_.folder));
  }
  PortalClient portal;
  RETURN_IF_FAILED(Logged(portal.Initialize(), "Failed to connect to the portal."));
  RETURN_IF_FAILED(Logged(GetServiceProperties(), "Failed to get the service properties."));

  // This ID must be set before either branch below: it becomes part of the names of the views and
  // materialized views, goes into adminServiceInfo, and is also the ID requested for the portal
  // item.
  state_.serviceDataId = PortalUtils::NewGuidString();
  // Whatever portal properties the request carried are replaced as a whole, not merged.
  configuration.Remove("portalProperties");
  configuration.Set("portalProperties",
                    JsonObject{{"isHosted", false},
                               {"preserveIDs", true},
                               {"portalItems", JsonArray{JsonObject{{"itemID", state_.serviceDataId},
                                                                    {"type", ServiceType::kFeatureServer}}}}});

  // The policy is one for the whole service. Without snapshots, each layer's own query policy is
  // looked at in UpdateZDSDefWithCdwObjects.
  const bool uses_snapshots = state_.serviceInfo.GetServicePolicy() == CdwFeatureServiceInfo::kSnapshotPolicy;
  if (!uses_snapshots) {
    RETURN_IF_FAILED(Logged(UpdateZDSDefWithCdwObjects(), "UpdateZDSDefWithCdwObjects failed."));
  } else {
    // The guard exists only on this branch, which is why it is tested for null before Keep. The
    // snapshot information is cleared first, so that the portal item cannot receive that of an
    // earlier run.
    snapshot_guard_ = AutoDeleteSnapshot::Create(messages_);
    snapshot_info_ = JsonObject();
    RefreshFeatureService refresh(messages_, admin_, work_folder_);
    RETURN_IF_FAILED(Logged(refresh.CreateSnapshotsFirstTime(state_, snapshot_guard_, snapshot_info_),
                            "CreateSnapshotsFirstTime failed."));
  }

  const MethodLog convert(kClass, "GetServiceConfigAsSO");
  convert.Begin();
  const ServiceConfiguration service(state_.folder, configuration);
  IgnoreFailure(convert.End(S_OK));
  PortalUtils::LogJsonObject(kPublishLog, "Json passed to /admin/services/createService: {}", service.Json());
  RETURN_IF_FAILED(Logged(admin_.AddConfiguration(service), "AddConfiguration failed."));

  // The service reads them from now on.
  created_mvs_->Keep();
  // From here on the service exists, so a failure in the steps below reports an error but no
  // longer gives up the objects that the service reads.
  if (snapshot_guard_) snapshot_guard_->Keep();

  RETURN_IF_FAILED(Logged(GetCreatedConfig(service), "GetCreatedConfig failed."));
  // The old size doubles as the index of the first new record. With two records in the list
  // beforehand, before is 2 and services[2] is the first one of this service; if the size is still
  // 2 after the call, there is nothing to report and the index must not be used.
  const size_t before = services.size();
  // The records of the items before one without an ID or a type are reported all the same.
  IgnoreFailure(AppendCreatedServiceRecords(services, created_config_));
  if (services.size() == before) return Fail(E_FAIL, "The created service '{}' has no portal item.", service.Name());
  item_ids.push_back(services[before].item_id);
  datastore_ids.push_back(state_.datastoreId);
  // The service is already running on its snapshots at this point, so a failure to describe them
  // on the portal item does not fail the publishing.
  if (uses_snapshots) IgnoreFailure(UpdatePortalServiceItemWithSnapshots());
  return S_OK;
}

// Fills state_ from the request, and must run before the other steps, which take the names, the
// spatial reference, the workspace and the layer map from there. It makes nothing on the server or
// in the warehouse, so each of its failures leaves nothing to undo.
HRESULT CdwFSPublisher::GetServiceProperties() {
  const MethodLog method(kClass, "GetServiceProperties");
  method.Begin();
  JsonObject& configuration = state_.configuration;
  const std::optional<JsonObject> definition = configuration["featureServiceDef"].AsObject();
  if (!definition) return ReportMissingProperty("featureServiceDef");
  state_.featureServiceDef = *definition;
  // The definition moves from "featureServiceDef" to "jsonProperties". It is put there before it
  // is complete, and since the object is shared, the later edits to state_.featureServiceDef reach
  // the configuration without setting it again.
  configuration.Remove("featureServiceDef");
  configuration.Set("jsonProperties", state_.featureServiceDef);

  state_.serviceName = configuration["serviceName"].Text();
  if (state_.serviceName.empty()) return ReportMissingProperty("serviceName");
  state_.qualifiedServiceName = PortalUtils::JoinPath(state_.folder, state_.serviceName);
  bool exists = false;
  RETURN_IF_FAILED(admin_.ServiceExists(state_.qualifiedServiceName, ServiceType::kFeatureServer, exists));
  if (exists) return Fail(E_FAIL, "Service already exists.");

  // The warehouse is read, never edited, through the service.
  configuration.Remove("capabilities");
  configuration.Set("capabilities", "Query");
  state_.featureServiceDef.Remove("capabilities");
  state_.featureServiceDef.Set("capabilities", "Query");

  const std::optional<JsonObject> reference = state_.featureServiceDef["spatialReference"].AsObject();
  if (!reference) return ReportMissingProperty("spatialReference");
  RETURN_IF_FAILED(FromJson(*reference, state_.spatialReference));

  // The transformations are optional. When given, they are parsed and written back in the form
  // that GetGeoTransformations produces, and a single unreadable entry fails the whole request
  // rather than being dropped.
  if (const std::optional<JsonArray> given = state_.featureServiceDef["datumTransformations"].AsArray()) {
    std::vector<GeographicTransformation> transformations;
    for (const JsonValue& element : *given) {
      const std::optional<JsonObject> given_one = element.AsObject();
      if (!given_one) return Fail(E_FAIL, "A datum transformation of the definition is no object.");
      RETURN_IF_FAILED(ReadGeographicTransformation(*given_one, transformations.emplace_back()));
    }
    JsonArray normal;
    RETURN_IF_FAILED(PortalUtils::GetGeoTransformations(transformations, normal));
    state_.featureServiceDef.Remove("datumTransformations");
    state_.featureServiceDef.Set("datumTransformations", normal);
  }

  // Reads the definition after the capabilities and transformations have been rewritten, and
  // before the layers are put into an array.
  RETURN_IF_FAILED(state_.serviceInfo.FromJson(state_.featureServiceDef));
  if (state_.serviceInfo.GetLayersCount() == 0) return Fail(E_FAIL, "No layers or tables found.");
  state_.datastoreId = state_.serviceInfo.GetDatastoreId();
  if (state_.datastoreId.empty()) return ReportMissingProperty("serviceInfo.datastoreId");
  RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin_, state_.datastoreId, state_.dataStoreItem));
  RETURN_IF_FAILED(GetEgdbWithDSID(state_.dataStoreItem, state_.workspace, WorkspaceAccess::kReadOnly));
  // Views are made only in a database that is registered to take them.
  if (!IsCloudDataWarehouse(state_.workspace->ConnectionProperties())) {
    return Fail(E_FAIL, "The data store '{}' is no cloud data warehouse.", state_.dataStoreItem.Path());
  }
  // The map is built first because it takes either form of the layers. ListLayersAsArray then
  // moves the same objects into the array, so an edit through layerMap still changes the published
  // definition.
  RETURN_IF_FAILED(BuildLayerMap(state_.layerMap, state_.featureServiceDef));
  ListLayersAsArray(state_.featureServiceDef);
  return method.End(S_OK);
}

// Names the data store as the database of the service by its path. It needs datastoreId,
// dataStoreItem and qualifiedServiceName from GetServiceProperties, and the serviceDataId that
// PublishService generates after it.
HRESULT CdwFSPublisher::SetAdminServiceInfo() {
  const MethodLog method(kClass, "SetAdminServiceInfo");
  method.Begin();
  if (state_.datastoreId.empty()) return E_FAIL;
  const std::string path = state_.dataStoreItem.Path();
  if (path.empty()) return Fail(E_FAIL, "The data store '{}' has no path.", state_.datastoreId);
  // An existing object is extended: the four entries set below replace those of the same name, and
  // other entries stay.
  std::optional<JsonObject> info = state_.featureServiceDef["adminServiceInfo"].AsObject();
  if (!info) {
    info = JsonObject();
    // Attached while still empty; the values set through info below reach the definition because
    // both refer to the same object.
    state_.featureServiceDef.Set("adminServiceInfo", *info);
  }
  info->Set("name", state_.qualifiedServiceName);
  info->Set("publishedByReference", true);
  info->Set("serviceDataId", state_.serviceDataId);
  info->Set("database", JsonObject{{"datasource", JsonObject{{"name", path}}}});
  return method.End(S_OK);
}

// Goes through the layers of the service information and edits the matching layer of the
// definition according to its query policy. The first failure ends the loop, with the definition
// partly edited; PublishService then returns before the service is created.
HRESULT CdwFSPublisher::UpdateZDSDefWithCdwObjects() {
  const MethodLog method(kClass, "UpdateZDSDefWithCdwObjects");
  method.Begin();
  state_.configuration.Set("provider", "ZDS");
  if (const HRESULT hr = SetAdminServiceInfo(); FAILED(hr)) {
    kPublishLog.Error("SetAdminServiceInfo failed.");
    return hr;
  }
  for (const CdwFeatureServiceLayerInfo& layer : state_.serviceInfo.Layers()) {
    // The service information and the definition are matched by layer ID alone, so their order
    // need not agree.
    const auto found = state_.layerMap.find(layer.layerId);
    if (found == state_.layerMap.end()) {
      return Fail(E_FAIL, "Layer {} of the service information is no layer of the definition.", layer.layerId);
    }
    JsonObject& layer_json = found->second;
    if (layer.queryPolicy == static_cast<int>(CdwQueryPolicy::kDynamic)) {
      if (layer.sqlQuery.empty() && layer.tableName.empty()) {
        return Fail(E_FAIL, "Layer {} names neither a table nor a query.", layer.layerId);
      }
      // A table wins over a query.
      RETURN_IF_FAILED(layer.tableName.empty() ? UseViewForQuery(layer, layer_json) : UseCdwTable(layer, layer_json));
    } else if (layer.queryPolicy == static_cast<int>(CdwQueryPolicy::kMaterializedView)) {
      RETURN_IF_FAILED(UseMaterializedView(layer, layer_json));
    } else {
      return Fail(E_NOTIMPL, "Unsupported layer query policy found.");
    }
  }
  return method.End(S_OK);
}

// A query has no name that a layer could read, so a view is made even when the query already has
// an integer object ID. UseCdwTable, in contrast, can do without a view.
HRESULT CdwFSPublisher::UseViewForQuery(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json) {
  const MethodLog method(kClass, "UseViewForQuery");
  method.Begin();
  kCaseLog.Detail("SqlQuery + execute dynamically case: create a view.");
  CdwQueryTable table(state_.workspace);
  OidAssessment assessment;
  RETURN_IF_FAILED(OpenLayerQuery(layer, table, assessment));
  CreatedViewInfo created;
  RETURN_IF_FAILED(PointLayerAtNewView(layer, table, assessment, layer_json, created));
  RETURN_IF_FAILED(SetLayerFieldsFromView(layer_json, created.fields, created.oidFieldName));
  return method.End(S_OK);
}

// Decides whether the layer can read the table itself. One integer object ID field is enough for
// that; one field of another type that converts to int64, or several fields such as "a" and "b",
// need a view that supplies a single object ID.
HRESULT CdwFSPublisher::UseCdwTable(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json) {
  const MethodLog method(kClass, "UseCdwTable");
  method.Begin();
  kCaseLog.Detail("Execute dynamically case.");
  if (layer.tableName.empty()) return E_FAIL;
  CdwQueryTable table(state_.workspace, layer.tableName);
  RETURN_IF_FAILED(table.Open(GetQueryFromTableName(*state_.workspace, layer.tableName)));
  OidAssessment assessment;
  RETURN_IF_FAILED(AssessOidFields(layer, table, assessment));
  if (!assessment.multipleOidFields && assessment.hasIntOid) {
    RETURN_IF_FAILED(UseTableDirectly(layer, table, layer_json));
  } else {
    RETURN_IF_FAILED(UseViewForTable(layer, table, assessment, layer_json));
  }
  return method.End(S_OK);
}

// Makes nothing in the warehouse, so no owned dataset is added to the layer. Taking the first
// object ID field relies on AssessOidFields having refused an empty set.
HRESULT CdwFSPublisher::UseTableDirectly(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                         JsonObject& layer_json) {
  const MethodLog method(kClass, "UseTableDirectly");
  method.Begin();
  kCaseLog.Detail("Execute dynamically case; subcase: table has intOid field. Layer will use the table directly.");
  // The service opens the table by its name, which a client may give in quotes as statements do.
  CdwLayerSource source{.objectIdField = *layer.oidFields.begin(),
                        .tableName = GetTableNameFromQueryTableName(layer.tableName)};
  RETURN_IF_FAILED(FillLayerSource(source, layer, table));
  RETURN_IF_FAILED(SetCdwLayerSource(layer_json, source, state_.spatialReference));
  return method.End(S_OK);
}

HRESULT CdwFSPublisher::UseViewForTable(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                        const OidAssessment& assessment, JsonObject& layer_json) {
  const MethodLog method(kClass, "UseViewForTable");
  method.Begin();
  kCaseLog.Detail("Execute dynamically case; subcase: table doesn't have an intOid field. Layer will use a view.");
  if (layer.tableName.empty()) return E_FAIL;
  // Asked before the view is made, so that a failure here leaves no new object behind.
  bool has_bins = false;
  RETURN_IF_FAILED(HasBins(*state_.workspace, layer.tableName, has_bins));
  kCaseLog.Detail("Table has bins?: {}.", has_bins ? "true" : "false");
  CreatedViewInfo created;
  RETURN_IF_FAILED(PointLayerAtNewView(layer, table, assessment, layer_json, created));
  // The layer's source now names the view, so the binned table behind it is recorded separately.
  if (has_bins) GetAdminLayerInfo(layer_json).Set("baseTableName", layer.tableName);
  RETURN_IF_FAILED(SetLayerFieldsFromView(layer_json, created.fields, created.oidFieldName));
  return method.End(S_OK);
}

// Opens the layer's SQL query, not its table name; UseCdwTable opens its table itself. The table
// stays open for the caller, which needs its description for the view or the geometry.
HRESULT CdwFSPublisher::OpenLayerQuery(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                       OidAssessment& assessment) const {
  RETURN_IF_FAILED(table.Open(layer.sqlQuery));
  return AssessOidFields(layer, table, assessment);
}

// Shared by the query and the table case. The new view has two names: the one that statements use
// goes into the list of owned datasets, and the qualified one becomes the layer's table name.
// Geometry and extent come from the opened table or query, not from the view. The caller still has
// to rewrite the layer's fields from created.
HRESULT CdwFSPublisher::PointLayerAtNewView(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                            const OidAssessment& assessment, JsonObject& layer_json,
                                            CreatedViewInfo& created) {
  RETURN_IF_FAILED(CreateView(table, GetOidFieldsSpec(layer, assessment), layer.layerId, created));
  AddOwnedDataset(layer_json, created.queryTableName, static_cast<int>(OwnedDatasetType::kDbView));
  CdwLayerSource source{.objectIdField = created.oidFieldName, .tableName = created.qualifiedName};
  RETURN_IF_FAILED(FillLayerSource(source, layer, table));
  return SetCdwLayerSource(layer_json, source, state_.spatialReference);
}

// Tells whether the object ID can be used as it is. With several fields the method stops early,
// without checking them as candidates or setting hasIntOid, so callers test multipleOidFields
// first.
HRESULT CdwFSPublisher::AssessOidFields(const CdwFeatureServiceLayerInfo& layer, const CdwQueryTable& table,
                                        OidAssessment& assessment) const {
  const MethodLog method(kClass, "AssessOidFields");
  method.Begin();
  assessment = {};
  if (layer.oidFields.empty()) {
    return Fail(E_FAIL, "Invalid objectId fields in publish layer info. At least one field is required.");
  }
  assessment.multipleOidFields = layer.oidFields.size() != 1;
  if (assessment.multipleOidFields) return method.End(S_OK);
  const std::string& name = *layer.oidFields.begin();
  if (name.empty()) return E_FAIL;
  if (!table.IsOidCandidate(name)) {
    return Fail(E_FAIL, "ObjectId field is not valid - not an int64 field, or not convertible to an int64.");
  }
  // A candidate need not be an integer field: one that is only convertible passes the check above
  // and gets false here, which sends the layer to a view with a generated object ID.
  RETURN_IF_FAILED(table.IsIntegerField(name, assessment.hasIntOid));
  return method.End(S_OK);
}

// For one field the text is its plain name, for several a comma-separated list. CreateView puts it
// into the query description, and looks for a comma in the description that comes back.
std::string CdwFSPublisher::GetOidFieldsSpec(const CdwFeatureServiceLayerInfo& layer, const OidAssessment& assessment) {
  return assessment.multipleOidFields ? layer.GetOidFieldsAsCsv() : *layer.oidFields.begin();
}

HRESULT CdwFSPublisher::CreateView(CdwQueryTable& table, const std::string& oid_text, int layer_id,
                                   CreatedViewInfo& created) {
  const MethodLog method(kClass, "CreateView");
  method.Begin();
  kCaseLog.Detail("Updating queryDesc with these oid fields: {}", oid_text);
  // This changes the caller's table and must come before CreateDatabaseView, which is called on
  // that same table.
  table.Description().oid_fields = oid_text;
  const std::string view_name = ViewName(*state_.workspace, state_.serviceDataId, layer_id);
  kCaseLog.Detail("Creating view: {}", view_name);
  CdwQueryTable::CreatedView view;
  const HRESULT hr = table.CreateDatabaseView(view_name, view);
  // A view that was made but described badly is dropped with the rest.
  if (!view.query_table_name.empty() && SUCCEEDED(hr)) created_mvs_->Add(state_.workspace, view.query_table_name);
  RETURN_IF_FAILED(hr);
  created.queryTableName = view.query_table_name;
  created.qualifiedName = view.qualified_name;
  created.oidFieldName = view.description.oid_fields;
  // A layer has a single object ID field. Even when the request gave several, as in "a,b", the
  // finished view must report one name, so a remaining comma means that the layer could not use
  // the view.
  if (created.oidFieldName.find(',') != std::string::npos) {
    return Fail(E_FAIL, "Unexpected error: after view was created we have more than one oid field.");
  }
  created.fields = view.description.fields;
  // The list of field names serves the log alone, so it is built only when details are logged.
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    JsonArray fields;
    for (const Field& field : created.fields) fields.Add(JsonObject{{"name", field.name}});
    kCaseLog.Detail(
        "Created view info: {}",
        JsonObject{{"qViewName", created.queryTableName}, {"viewOidField", created.oidFieldName}, {"fields", fields}}
            .ToString());
  }
  return method.End(S_OK);
}

// The query is opened to judge its object ID field before the materialized view is made from it.
// With a single integer field the layer reads the materialized view; otherwise an ordinary view on
// top of it supplies the object ID.
HRESULT CdwFSPublisher::UseMaterializedView(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json) {
  const MethodLog method(kClass, "UseMaterializedView");
  method.Begin();
  kCaseLog.Detail("Using a materialized view case.");
  CdwQueryTable table(state_.workspace);
  OidAssessment assessment;
  RETURN_IF_FAILED(OpenLayerQuery(layer, table, assessment));
  if (!assessment.multipleOidFields && assessment.hasIntOid) {
    RETURN_IF_FAILED(UseMVWithClientIntOidField(layer, table, layer_json));
  } else {
    RETURN_IF_FAILED(UseMVWithGeneratedOidField(layer, assessment, layer_json));
  }
  return method.End(S_OK);
}

// The object ID stays the client's field, so the layer's fields are not rebuilt here. Geometry
// details come from the opened query, which has the same content as the materialized view made
// from it.
HRESULT CdwFSPublisher::UseMVWithClientIntOidField(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                                   JsonObject& layer_json) {
  const MethodLog method(kClass, "UseMVWithClientIntOidField");
  method.Begin();
  kCaseLog.Detail(
      "Using a materialized view case; subcase: query has an intOid field. We will create the mv and set the layer to "
      "use it.");
  CreatedMVInfo mv;
  RETURN_IF_FAILED(CreateMV(layer.layerId, layer.sqlQuery, mv));
  AddOwnedDataset(layer_json, mv.queryTableName, static_cast<int>(OwnedDatasetType::kDbMaterializedView));
  CdwLayerSource source{.objectIdField = *layer.oidFields.begin(), .tableName = mv.qualifiedName};
  RETURN_IF_FAILED(FillLayerSource(source, layer, table));
  RETURN_IF_FAILED(SetCdwLayerSource(layer_json, source, state_.spatialReference));
  return method.End(S_OK);
}

// Two objects are made, in this order, because the view selects from the materialized view. For
// layer 3 the names end in "_lyr3" and "_lyr3_vw", so they don't clash. The layer reads the view,
// but both are listed as its owned datasets.
HRESULT CdwFSPublisher::UseMVWithGeneratedOidField(const CdwFeatureServiceLayerInfo& layer,
                                                   const OidAssessment& assessment, JsonObject& layer_json) {
  const MethodLog method(kClass, "UseMVWithGeneratedOidField");
  method.Begin();
  kCaseLog.Detail(
      "Using a materialized view case; subcase: query doesn't have an intOid field. We will create the mv, a view with "
      "the intOId, and set the layer to use the view.");
  CreatedMVInfo mv;
  RETURN_IF_FAILED(CreateMV(layer.layerId, layer.sqlQuery, mv));
  // A second table is opened on the materialized view by its statement name; the view, the
  // geometry and the extent are then taken from it instead of from the client's query.
  CdwQueryTable view_table(state_.workspace);
  RETURN_IF_FAILED(view_table.Open(GetQueryFromTableName(*state_.workspace, mv.queryTableName)));
  CreatedViewInfo created;
  RETURN_IF_FAILED(CreateView(view_table, GetOidFieldsSpec(layer, assessment), layer.layerId, created));
  AddOwnedDataset(layer_json, created.queryTableName, static_cast<int>(OwnedDatasetType::kDbView));
  AddOwnedDataset(layer_json, mv.queryTableName, static_cast<int>(OwnedDatasetType::kDbMaterializedView));
  CdwLayerSource source{.objectIdField = created.oidFieldName, .tableName = created.qualifiedName};
  RETURN_IF_FAILED(FillLayerSource(source, layer, view_table));
  RETURN_IF_FAILED(SetCdwLayerSource(layer_json, source, state_.spatialReference));
  RETURN_IF_FAILED(SetLayerFieldsFromView(layer_json, created.fields, created.oidFieldName));
  return method.End(S_OK);
}

HRESULT CdwFSPublisher::CreateMV(int layer_id, const std::string& query, CreatedMVInfo& created) {
  const MethodLog method(kClass, "CreateMV");
  method.Begin();
  const std::string name = MaterializedViewName(*state_.workspace, state_.serviceDataId, layer_id);
  kCaseLog.Detail("Creating MV: {}", name);
  RETURN_IF_FAILED(CreateMaterializedView(*messages_, layer_id, *state_.workspace, name, query, created.queryTableName,
                                          &created.qualifiedName));
  // Recorded directly after it was made, so that a failure in a later step or layer still finds it
  // in created_mvs_.
  created_mvs_->Add(state_.workspace, created.queryTableName);
  kCaseLog.Detail("Created MV: {}", JsonObject{{"newQMVName", created.queryTableName}}.ToString());
  return method.End(S_OK);
}

// Adds the geometry part of the source; the caller sets the object ID field and table name. Values
// given by the client win, and the description of the opened query fills the gaps.
HRESULT CdwFSPublisher::FillLayerSource(CdwLayerSource& source, const CdwFeatureServiceLayerInfo& layer,
                                        const CdwQueryTable& table) const {
  // A layer of type "Table", in whatever case it is written, has no geometry, so those members
  // stay empty.
  if (EqualsNoCase(layer.layerType, "Table")) return S_OK;
  const QueryDescription& description = table.Description();
  source.geometryField = layer.geometryField.empty() ? description.geometry_field : layer.geometryField;
  source.geometryType =
      layer.geometryType.empty() ? GeometryTypeToString(description.geometry_type) : layer.geometryType;
  // A given extent also saves the query that would compute one.
  if (!layer.tableExtent.IsEmpty()) {
    source.tableExtent = layer.tableExtent;
    return S_OK;
  }
  JsonObject extent;
  // The result is kept because RETURN_IF_FAILED lets S_FALSE through, and the choice below has to
  // tell it from S_OK.
  const HRESULT hr = table.ComputeExtentJson(extent);
  RETURN_IF_FAILED(hr);
  // A query without shapes has no extent; the layer then says where it lies in the service's spatial reference.
  source.tableExtent =
      hr == S_OK ? extent : ToJson(Geometry::FromEnvelope(Envelope{0, 0, 0, 0, state_.spatialReference}));
  return S_OK;
}

// Reads the configuration back from the server into created_config_, from which the portal item
// IDs are taken.
HRESULT CdwFSPublisher::GetCreatedConfig(const ServiceConfiguration& configuration) {
  const MethodLog method(kClass, "GetCreatedConfig");
  method.Begin();
  method.Log().Detail("Get the created service configuration (may differ from input configuration)");
  RETURN_IF_FAILED(admin_.GetConfiguration(configuration.Name(), configuration.Type(), created_config_));
  return method.End(S_OK);
}

// Stores the service and snapshot information as resources of the portal item, then tags the item.
// It needs created_config_ for the item's ID, so it must follow GetCreatedConfig. The service
// information is uploaded before the snapshot information is checked, so it is in place even when
// the method ends with E_FAIL for empty snapshot information.
HRESULT CdwFSPublisher::UpdatePortalServiceItemWithSnapshots() const {
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  std::string item_id;
  RETURN_IF_FAILED(PortalUtils::GetServicePortalItemId(created_config_, ServiceType::kFeatureServer, item_id));
  FileSystemPath file;
  RETURN_IF_FAILED(WriteCdwServiceInfoFile(work_folder_, UtcNow(), file));
  RETURN_IF_FAILED(portal.ReplaceItemResource(item_id, file));
  if (snapshot_info_.IsEmpty()) return E_FAIL;
  RETURN_IF_FAILED(WriteCdwSnapshotInfoFile(snapshot_info_, work_folder_, file));
  RETURN_IF_FAILED(portal.ReplaceItemResource(item_id, file));
  // The keyword comes last and its failure is ignored, as both resources are already stored.
  IgnoreFailure(portal.AddItemTypeKeyword(item_id, "usesSnapshot"));
  return S_OK;
}

}  // namespace zandrel
