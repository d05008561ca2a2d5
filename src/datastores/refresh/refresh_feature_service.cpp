#include "datastores/refresh/refresh_feature_service.h"

#include "datastores/cdw_item_files.h"
#include "module/datasets/dataset_lookup.h"
#include "module/method_log.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/geodatabase/errors.h"
#include "platform/geometry/geometry_json.h"
#include "portal/client/portal_client.h"
#include "portal/names.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/published_services.h"

namespace zandrel {
namespace {

constexpr std::string_view kClass = "RefreshFeatureService";

// Takes the layer's snapshot out of its owned datasets, for a new one to take its place.
void RemoveSnapshotEntries(JsonObject& layer) {
  JsonObject info = GetAdminLayerInfo(layer);
  JsonArray kept;
  for (const JsonValue& entry : info["ownedDatasets"].Elements()) {
    if (!EqualsNoCase(entry["type"].Text(), OwnedDatasetTypeText(static_cast<int>(OwnedDatasetType::kSnapshot)))) {
      kept.Add(entry);
    }
  }
  info.Remove("ownedDatasets");
  info.Set("ownedDatasets", kept);
}

}  // namespace

RefreshFeatureService::RefreshFeatureService(const ServerMsgMgr* messages, ServerAdmin admin,
                                             FileSystemPath work_folder)
    : messages_(messages), admin_(std::move(admin)), work_folder_(std::move(work_folder)) {}

HRESULT RefreshFeatureService::CreateSnapshotsFirstTime(CdwFeatureServiceState& state,
                                                        std::shared_ptr<AutoDeleteSnapshot> guard,
                                                        JsonObject& results) {
  const MethodLog method(kClass, "CreateSnapshotsFirstTime");
  method.Begin();
  if (!guard) return E_POINTER;
  state_ = &state;
  guard_ = std::move(guard);
  RETURN_IF_FAILED(method.Check(GetManagedEgdbWorkspace(), "GetManagedEgdbWorkspace failed."));
  RETURN_IF_FAILED(method.Check(CreateGdbQueryLayerDatasets(), "CreateGdbQueryLayerDatasets failed."));
  RETURN_IF_FAILED(method.Check(ExtractSnapshotLayers(), "ExtractSnapshotLayers failed."));
  RETURN_IF_FAILED(method.Check(UpdateFSWithNewSnapshots(), "UpdateFSWithNewSnapshots failed."));
  BuildRefreshResults(results);
  return method.End(S_OK);
}

HRESULT RefreshFeatureService::RefreshSnapshots(std::string_view name, std::string_view folder, JsonObject& results) {
  const MethodLog method(kClass, "RefreshSnapshots");
  method.Begin();
  guard_ = AutoDeleteSnapshot::Create(messages_);
  state_->serviceName = std::string(name);
  state_->folder = std::string(folder);
  state_->qualifiedServiceName = PortalUtils::JoinPath(folder, name);
  RETURN_IF_FAILED(method.Check(GetSOConfigForRefresh(), "GetSOConfigForRefresh failed."));
  RETURN_IF_FAILED(method.Check(GetSOConfigInfoForRefresh(), "GetSOConfigInfoForRefresh failed."));
  RETURN_IF_FAILED(method.Check(GetManagedEgdbWorkspace(), "GetManagedEgdbWorkspace failed."));
  RETURN_IF_FAILED(method.Check(CreateGdbQueryLayerDatasets(), "CreateGdbQueryLayerDatasets failed."));

  // The new snapshots lie beside the old ones until the service reads them; until then the guard drops them.
  std::vector<std::string> old_snapshots;
  RETURN_IF_FAILED(method.Check(ReadOldSnapshots(old_snapshots), "ReadOldSnapshots failed."));
  RETURN_IF_FAILED(method.Check(ExtractSnapshotLayers(), "ExtractSnapshotLayers failed."));
  RETURN_IF_FAILED(method.Check(UpdateFSWithRefreshedSnapshots(), "UpdateFSWithRefreshedSnapshots failed."));
  guard_->Keep();
  if (FAILED(DropSnapshots(old_snapshots))) {
    method.Log().Warning("Failed to delete old snapshots.");
  }
  BuildRefreshResults(results);
  if (FAILED(UpdateServiceItemResourcesForRefresh())) {
    method.Log().Warning("UpdateServiceItemResourcesForRefresh failed.");
  }
  return method.End(S_OK);
}

HRESULT RefreshFeatureService::GetSOConfigForRefresh() {
  return admin_.GetConfiguration(state_->qualifiedServiceName, ServiceType::kFeatureServer, so_config_);
}

HRESULT RefreshFeatureService::GetSOConfigInfoForRefresh() {
  const std::optional<JsonObject> properties = so_config_.Json()["jsonProperties"].AsObject();
  if (!properties) return Fail(E_FAIL, "The service '{}' has no JSON properties.", state_->qualifiedServiceName);
  state_->configuration = so_config_.Json();
  state_->featureServiceDef = *properties;
  state_->serviceDataId = (*properties)["adminServiceInfo"]["serviceDataId"].Text();
  if (state_->serviceDataId.empty()) return Fail(E_FAIL, "The service has no \"adminServiceInfo.serviceDataId\".");
  const std::optional<JsonObject> reference = (*properties)["spatialReference"].AsObject();
  if (!reference) return Fail(E_FAIL, "The service has no \"spatialReference\".");
  RETURN_IF_FAILED(FromJson(*reference, state_->spatialReference));
  RETURN_IF_FAILED(state_->serviceInfo.FromJson(*properties));
  if (state_->serviceInfo.GetServicePolicy() != CdwFeatureServiceInfo::kSnapshotPolicy) {
    return Fail(E_FAIL, "Invalid input: service doesn't use snapshots.");
  }
  state_->datastoreId = state_->serviceInfo.GetDatastoreId();
  if (state_->datastoreId.empty()) return Fail(E_FAIL, "The service names no data store.");
  RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin_, state_->datastoreId, state_->dataStoreItem));
  RETURN_IF_FAILED(GetEgdbWithDSID(state_->dataStoreItem, state_->workspace, WorkspaceAccess::kReadOnly));
  state_->layerMap.clear();
  return BuildLayerMap(state_->layerMap, *properties);
}

HRESULT RefreshFeatureService::GetManagedEgdbWorkspace() {
  const MethodLog method(kClass, "GetManagedEgdbWorkspace");
  method.Log().Detail("Connecting to the managed database.");
  managed_.reset();
  RETURN_IF_FAILED(admin_.GetManagedEgdbDataStoreItem(managed_item_));
  RETURN_IF_FAILED(GetEgdbWithDSID(managed_item_, managed_));
  guard_->SetWorkspace(managed_);
  return S_OK;
}

HRESULT RefreshFeatureService::CreateGdbQueryLayerDatasets() {
  const MethodLog method(kClass, "CreateGdbQueryLayerDatasets");
  datasets_ = std::make_shared<SnapshotReplicaDatasets>(state_->serviceDataId);
  RETURN_IF_FAILED(datasets_->Init(state_->workspace));
  for (const CdwFeatureServiceLayerInfo& layer : state_->serviceInfo.Layers()) {
    const auto found = state_->layerMap.find(layer.layerId);
    const std::string name = found == state_->layerMap.end() ? "" : GetLayerName(found->second);
    if (name.empty()) return Fail(E_FAIL, "Layer {} of the service has no name in its definition.", layer.layerId);
    method.Log().Detail("Creating a query description for the layer {}.", name);
    QueryDescription description;
    RETURN_IF_FAILED(CreateQueryDesc(layer, description));
    method.Log().Detail("Creating a query layer for the layer {}.", name);
    TablePtr dataset;
    RETURN_IF_FAILED(CreateCdwDataset(description, name, dataset));
    datasets_->AddLayer(dataset, layer.layerId, name);
  }
  return S_OK;
}

HRESULT RefreshFeatureService::CreateQueryDesc(const CdwFeatureServiceLayerInfo& layer,
                                               QueryDescription& description) const {
  const MethodLog method(kClass, "CreateQueryDesc");
  std::string query;
  const bool whole_table = !layer.tableName.empty();
  if (whole_table) {
    method.Log().Detail("It is using the whole table. Using a select star query.");
    query = GetQueryFromTableName(*state_->workspace, layer.tableName);
  } else if (!layer.sqlQuery.empty()) {
    method.Log().Detail("It is using the a client-provided sql query.");
    query = layer.sqlQuery;
  } else {
    return Fail(E_FAIL, "Layer {} names neither a table nor a query.", layer.layerId);
  }
  method.Log().Detail("Creating query description.");
  RETURN_IF_FAILED(DescribeQuery(*state_->workspace, query, description));
  method.Log().Detail("Set any layer input on the query description (oid, shp, extent, sr,...).");
  description.whole_table = whole_table;
  if (!layer.oidFields.empty()) description.oid_fields = layer.GetOidFieldsAsCsv();
  if (!layer.geometryField.empty()) {
    if (description.geometry_field.empty()) {
      return Fail(E_FAIL, "Shape field not found by queryDesc but client sent one in");
    }
    if (!EqualsNoCase(description.geometry_field, layer.geometryField)) {
      return Fail(E_FAIL, "Shape field discovered is not the same as the one in the input");
    }
  }
  if (!layer.geometryType.empty()) {
    if (const std::optional<GeometryType> type = ParseGeometryType(layer.geometryType))
      description.geometry_type = *type;
  }
  if (!layer.tableExtent.IsEmpty()) {
    Envelope extent;
    RETURN_IF_FAILED(FromJson(layer.tableExtent, extent));
    if (!extent.spatial_reference.IsUnknown()) description.spatial_reference = extent.spatial_reference;
  }
  return S_OK;
}

HRESULT RefreshFeatureService::CreateCdwDataset(const QueryDescription& description, const std::string& layer_name,
                                                TablePtr& dataset) const {
  const MethodLog method(kClass, "CreateCdwDataset");
  method.Log().Detail("Creating a query table name object for layer {}.", layer_name);
  QueryTableName name{
      .name = ZandrelHelper::GetQualifiedDatasetName(state_->workspace.get(), "a" + PortalUtils::NewGuidString()),
      .description = description,
      .workspace_name = state_->workspace->ConnectionProperties()};
  method.Log().Detail("The queryTableName is {} (for layer {}).", name.name, layer_name);
  RETURN_IF_FAILED(OpenQueryTable(*state_->workspace, name, dataset));
  method.Log().Detail("Successfully opened the query table name object for layer {}.", layer_name);
  return S_OK;
}

HRESULT RefreshFeatureService::ExtractSnapshotLayers() {
  const MethodLog method(kClass, "ExtractSnapshotLayers");
  // Old and new snapshots lie side by side, so each new one takes a name that the managed geodatabase does not hold.
  RETURN_IF_FAILED(ResolveNameConflicts(*managed_, datasets_->Description()));
  guard_->AddList(datasets_);
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    for (const ReplicaDataset& dataset : datasets_->Description().datasets) {
      method.Log().Detail("Input replica datasets: {} to {}", dataset.name, dataset.target_name);
    }
  }
  if (const HRESULT hr = ExtractData(*state_->workspace, datasets_->Description(), *managed_); FAILED(hr)) {
    method.Log().Error("Failed to extract cdw datasets into snapshots (RepAgent.ExtractData failed).");
    return hr;
  }
  return S_OK;
}

HRESULT RefreshFeatureService::SetAdminServiceInfo() {
  const std::string store = managed_item_.Name();
  if (store.empty()) return Fail(E_FAIL, "The managed database has no name.");
  std::optional<JsonObject> info = state_->featureServiceDef["adminServiceInfo"].AsObject();
  if (!info) {
    info = JsonObject();
    state_->featureServiceDef.Set("adminServiceInfo", *info);
  }
  info->Set("name", state_->qualifiedServiceName);
  info->Set("publishedByReference", true);
  info->Set("serviceDataId", state_->serviceDataId);
  info->Set("database", JsonObject{{"datasource", JsonObject{{"name", store}}}});
  return S_OK;
}

HRESULT RefreshFeatureService::OpenSnapshot(int layer_id, SnapshotLayerSource& source) const {
  const std::string name = datasets_->TargetName(layer_id);
  if (name.empty()) return Fail(E_FAIL, "Layer {} of the definition has no snapshot.", layer_id);
  RETURN_IF_FAILED(managed_->OpenTable(name, source.dataset));
  const Table& table = *source.dataset;
  source.tableName = table.Name();
  source.objectIdField = table.ObjectIdIndex() < 0 ? "" : table.GetFields()[table.ObjectIdIndex()].name;
  RETURN_IF_FAILED(source.dataset->GetExtent(source.extent));
  if (table.IsFeatureClass()) {
    source.geometryField = table.GetFields()[table.ShapeIndex()].name;
    source.geometryTypeCode = table.GetGeometryDef().type;
    source.extent.spatial_reference = table.GetGeometryDef().spatial_reference;
  }
  return S_OK;
}

HRESULT RefreshFeatureService::UpdateFSWithNewSnapshots() {
  const MethodLog method(kClass, "UpdateFSWithNewSnapshots");
  method.Log().Detail("Setting the adminServiceInfo.");
  RETURN_IF_FAILED(SetAdminServiceInfo());
  method.Log().Detail("Setting the adminLayerInfos.");
  for (auto& [id, layer] : state_->layerMap) {
    SnapshotLayerSource source;
    RETURN_IF_FAILED(OpenSnapshot(id, source));
    RETURN_IF_FAILED(SetSnapshotLayerSource(layer, source, state_->spatialReference));
  }
  return S_OK;
}

HRESULT RefreshFeatureService::ReadOldSnapshots(std::vector<std::string>& names) const {
  for (const auto& [id, layer] : state_->layerMap) {
    std::string name;
    if (SUCCEEDED(GetSnapshotTableName(layer, name)) && !name.empty()) names.push_back(name);
  }
  return S_OK;
}

HRESULT RefreshFeatureService::UpdateFSWithRefreshedSnapshots() {
  const MethodLog method(kClass, "UpdateFSWithRefreshedSnapshots");
  for (auto& [id, layer] : state_->layerMap) {
    SnapshotLayerSource source;
    RETURN_IF_FAILED(OpenSnapshot(id, source));
    RemoveSnapshotEntries(layer);
    RETURN_IF_FAILED(SetSnapshotLayerSource(layer, source, state_->spatialReference));
    RETURN_IF_FAILED(SetLayerTableExtent(layer, source));
  }
  // The service reads its tables afresh once it starts again.
  IgnoreFailure(admin_.StopConfiguration(so_config_.Name(), so_config_.Type()));
  const HRESULT updated = admin_.UpdateConfiguration(so_config_);
  IgnoreFailure(admin_.StartConfiguration(so_config_.Name(), so_config_.Type()));
  if (FAILED(updated)) method.Log().Error("Failed to update configuration with new prop for remote msd.");
  return updated;
}

HRESULT RefreshFeatureService::DropSnapshots(const std::vector<std::string>& names) const {
  HRESULT result = S_OK;
  for (const std::string& name : names) {
    if (datasets_->IsTarget(name)) continue;  // The old one was gone, and the new copy took its name.
    TablePtr table;
    const HRESULT opened = managed_->OpenTable(name, table);
    if (opened == GDB_E_DATASET_NOT_FOUND) continue;  // Gone already.
    if (FAILED(opened) || FAILED(table->Delete())) result = E_FAIL;
  }
  return result;
}

void RefreshFeatureService::BuildRefreshResults(JsonObject& results) const {
  JsonArray layers;
  IgnoreFailure(datasets_->WriteFieldMapJson(layers));
  results = JsonObject{{"folder", state_->folder},
                       {"name", state_->serviceName},
                       {"type", ServiceType::kFeatureServer},
                       {"refreshResults", JsonObject{{"layers", layers}}}};
}

HRESULT RefreshFeatureService::UpdateServiceItemResourcesForRefresh() const {
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  std::string item_id;
  RETURN_IF_FAILED(PortalUtils::GetServicePortalItemId(so_config_, ServiceType::kFeatureServer, item_id));
  if (item_id.empty()) return Fail(E_FAIL, "The service has no portal item.");
  FileSystemPath file;
  RETURN_IF_FAILED(WriteCdwServiceInfoFile(work_folder_, UtcNow(), file));
  return portal.ReplaceItemResource(item_id, file);
}

}  // namespace zandrel
