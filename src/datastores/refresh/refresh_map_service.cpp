#include "datastores/refresh/refresh_map_service.h"

#include <algorithm>

#include "datastores/cdw/layer_sources.h"
#include "datastores/cdw_item_files.h"
#include "module/method_log.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/mapping/document/service_map.h"
#include "portal/client/portal_client.h"
#include "portal/names.h"
#include "portal/publishing/published_services.h"

namespace zandrel {
namespace {

constexpr std::string_view kClass = "RefreshMapService";
constexpr LogCode kJobUnderwayCode{25002};
constexpr LogCode kJobLogCode{25003};

HRESULT OpenWarehouse(std::map<std::string, WorkspacePtr>& warehouses, const DataConnection& connection,
                      WorkspacePtr& workspace) {
  workspace.reset();
  if (connection.connection_string.empty()) return S_FALSE;
  if (const auto open = warehouses.find(connection.connection_string); open != warehouses.end()) {
    workspace = open->second;
    return S_OK;
  }
  if (FAILED(GetWorkspaceFromDataConn(connection, workspace)) ||
      !IsCloudDataWarehouse(workspace->ConnectionProperties())) {
    workspace.reset();
    return S_FALSE;
  }
  warehouses[connection.connection_string] = workspace;
  return S_OK;
}

}  // namespace

RefreshMapService::RefreshMapService(const ServerMsgMgr* messages, ServerAdmin admin, FileSystemPath job_folder)
    : messages_(messages), admin_(std::move(admin)), job_folder_(std::move(job_folder)) {}

HRESULT RefreshMapService::MakeNewLocalMsdPath(FileSystemPath& path) const {
  path = remote_document_.Parent() / (PortalUtils::MakeUniqueName() + ".msd");
  return S_OK;
}

HRESULT RefreshMapService::CreateSnapshotsFirstTime(ServiceConfiguration& configuration,
                                                    std::shared_ptr<AutoDeleteSnapshot> guard, JsonObject& results) {
  const MethodLog method(kClass, "CreateSnapshotsFirstTime");
  method.Begin();
  if (!guard) return E_POINTER;
  guard_ = std::move(guard);
  const JsonObject properties = configuration.Properties();
  if (!properties["filePath"].IsString() || !properties["serviceDataId"].IsString()) {
    return method.Check(Fail(E_FAIL, "The configuration names no document or no service data ID."),
                        "GetServiceConfigurationInfo failed.");
  }
  remote_document_ = properties["filePath"].Text();
  service_data_id_ = properties["serviceDataId"].Text();
  if (const std::string info = properties["serviceInfo"].Text(); !info.empty()) {
    RETURN_IF_FAILED(method.Check(service_info_.FromJsonString(info), "GetServiceConfigurationInfo failed."));
  }
  RETURN_IF_FAILED(MakeNewLocalMsdPath(new_local_document_));
  if (FAILED(remote_document_.CopyTo(new_local_document_))) {
    ServerLogger{"RefreshMapService::DealWithMapDocsFirstTime"}.Error("Failed to copy the remote msd to local.");
    return method.Check(E_FAIL, "DealWithMapDocsFirstTime failed.");
  }
  method.Log().Detail("remoteMsd : {}. newLocalMsd : {}", remote_document_.Text(), new_local_document_.Text());
  RETURN_IF_FAILED(method.Check(CreateSnapshots(), "CreateSnapshots failed."));
  configuration.RemoveProperty("filePath");
  configuration.SetProperty("filePath", new_local_document_.Text());
  configuration.SetProperty("remoteMsdPath", remote_document_.Text());
  GetResult(configuration.ServiceName(), configuration.Type(), configuration.Folder(), results);
  return method.End(S_OK);
}

HRESULT RefreshMapService::RefreshSnapshots(std::string_view name, std::string_view type, std::string_view folder,
                                            JsonObject& results) {
  const MethodLog method(kClass, "RefreshSnapshots");
  method.Begin();
  guard_ = AutoDeleteSnapshot::Create(messages_);
  RETURN_IF_FAILED(method.Check(admin_.GetConfiguration(PortalUtils::JoinPath(folder, name), type, configuration_),
                                "GetSOConfigForRefresh failed."));
  const JsonObject properties = configuration_.Properties();
  if (!properties["filePath"].IsString() || !properties["remoteMsdPath"].IsString() ||
      !properties["serviceDataId"].IsString()) {
    return method.Check(Fail(E_FAIL, "The service '{}' has no snapshots to refresh.", configuration_.Name()),
                        "GetSOConfigInfoForRefresh failed.");
  }
  old_local_document_ = properties["filePath"].Text();
  remote_document_ = properties["remoteMsdPath"].Text();
  service_data_id_ = properties["serviceDataId"].Text();
  if (const std::string info = properties["serviceInfo"].Text(); !info.empty()) {
    RETURN_IF_FAILED(method.Check(service_info_.FromJsonString(info), "GetSOConfigInfoForRefresh failed."));
  }
  if (admin_.Connection().IsTarrowind()) {
    RETURN_IF_FAILED(method.Check(GetTarrowindSvcInputFolder(), "GetTarrowindSvcInputFolder failed."));
  }
  RETURN_IF_FAILED(MakeNewLocalMsdPath(new_local_document_));
  method.Log().Detail("Copying remote msd {} to new local msd {}.", remote_document_.Text(),
                      new_local_document_.Text());
  if (FAILED(remote_document_.CopyTo(new_local_document_))) {
    ServerLogger{"RefreshMapService::DealWithMapDocsForRefresh"}.Error("Failed to copy the remote msd to local.");
    return method.Check(E_FAIL, "DealWithMapDocsForRefresh failed.");
  }
  // A run that fails from here on takes its new document away again, so that none gathers beside the service's.
  std::optional<AutoCacheJobInfo> job;
  if (const HRESULT hr = CheckIfCurrentRefreshJobRunning(job); FAILED(hr)) {
    IgnoreFailure(new_local_document_.Delete());
    return method.Check(hr, "CheckIfCurrentRefreshJobRunning");
  }
  if (const HRESULT hr = CreateSnapshots(); FAILED(hr)) {
    IgnoreFailure(new_local_document_.Delete());
    return method.Check(hr, "CreateSnapshots failed.");
  }
  if (const HRESULT hr = UpdateSOConfigForRefresh(); FAILED(hr)) {
    IgnoreFailure(new_local_document_.Delete());
    return method.Check(hr, "UpdateSOConfigForRefresh failed.");
  }
  guard_->Keep();
  if (FAILED(DeleteOldSnapshotsForRefresh())) method.Log().Warning("Failed to delete old snapshots.");
  const PortalUtils::SplitText parts = PortalUtils::SplitAtFirstSlash(configuration_.Name());
  GetResult(parts.rest, configuration_.Type(), parts.first, results);
  if (FAILED(UpdateMapServiceItemResourcesForRefresh(results))) {
    method.Log().Warning("UpdateMapServiceItemResourcesForRefresh failed");
  }
  return method.End(S_OK);
}

HRESULT RefreshMapService::GetTarrowindSvcInputFolder() {
  const ServerLogger log("RefreshMapService::GetTarrowindSvcInputFolder");
  HRESULT hr = input_folder_.Create();
  if (SUCCEEDED(hr)) hr = admin_.GetServiceInput(configuration_.Name(), configuration_.Type(), input_folder_.Path());
  if (FAILED(hr)) {
    log.Error("Failed to download the service's input folder.");
    return hr;
  }
  log.Detail("Downloaded service input folder is: {}", input_folder_.Path().Text());
  // Both documents are worked on in the copy, which goes back to the server as a whole.
  RETURN_IF_FAILED(
      ServerAdmin::InputCopyPath(configuration_, remote_document_.Text(), input_folder_.Path(), remote_document_));
  return ServerAdmin::InputCopyPath(configuration_, old_local_document_.Text(), input_folder_.Path(),
                                    old_local_document_);
}

HRESULT RefreshMapService::CheckIfCurrentRefreshJobRunning(std::optional<AutoCacheJobInfo>& job) const {
  if (new_local_document_.IsEmpty()) return E_FAIL;
  // The containerised deployment keeps no job log beside the documents.
  if (admin_.Connection().IsTarrowind()) return S_FALSE;
  job.emplace(new_local_document_.Parent() / "jobInfoLog", "System/PublishingTools");
  RETURN_IF_FAILED(job->SelfConnectAsAdmin());
  // Two refreshes that start together would otherwise both find none under way.
  File lock;
  if (SUCCEEDED(lock.Open(new_local_document_.Parent(), File::Mode::kRead))) {
    IgnoreFailure(lock.Lock(File::LockKind::kExclusive));
  }
  bool underway = false;
  if (FAILED(job->IsGpJobUnderway(underway))) {
    ServerLogger{"RefreshMapService::CheckIfCurrentRefreshJobRunning"}.Log(
        LogLevel::kWarning, kJobLogCode,
        "Unable to determine if a refresh service job is underway. Assuming it isn't and continuing");
    underway = false;
  }
  if (underway) {
    if (messages_) messages_->AddError(Message::kJobUnderway, "Refresh job already submitted or in progress.");
    ServerLogger{"RefreshMapService::CheckIfCurrentRefreshJobRunning"}.Log(
        LogLevel::kWarning, kJobUnderwayCode,
        "A refresh job was submitted, when another was already in progress or submitted.");
    job.reset();
    return Fail(E_FAIL, "Refresh job already submitted or in progress.");
  }
  if (FAILED(job->CreateGpJobLogFile())) {
    ServerLogger{"RefreshMapService::CheckIfCurrentRefreshJobRunning"}.Log(LogLevel::kWarning, kJobLogCode,
                                                                           "Failed to create job log file.");
  }
  return S_OK;
}

HRESULT RefreshMapService::GetManagedEgdbWorkspace() {
  managed_.reset();
  RETURN_IF_FAILED(admin_.GetManagedEgdbDataStoreItem(managed_item_));
  RETURN_IF_FAILED(GetEgdbWithDSID(managed_item_, managed_));
  guard_->SetWorkspace(managed_);
  return S_OK;
}

HRESULT RefreshMapService::CreateSnapshots() {
  const MethodLog method(kClass, "CreateSnapshots");
  method.Begin();
  RETURN_IF_FAILED(method.Check(GetManagedEgdbWorkspace(), "GetManagedEgdbWorkspace failed."));
  MapDocument document;
  if (const HRESULT hr = MapDocument::Load(remote_document_, document); FAILED(hr)) {
    method.Log().Error("Failed to connect to Map Service.");
    return method.Check(hr, "CreateMapServiceFromCdw");
  }
  if (document.maps.empty()) return Fail(E_FAIL, "The map document has no map.");
  RETURN_IF_FAILED(method.Check(CollectWarehouseLayers(document.maps.front()), "GetFeatureClassesForSnapshot failed."));
  RETURN_IF_FAILED(
      method.Check(CollectWarehouseTables(document.maps.front()), "GetStandaloneTablesForSnapshot failed."));
  for (const auto& [warehouse, set] : sets_) {
    RETURN_IF_FAILED(method.Check(ExtractSnapshotForOneCdwWS(*set), "ExtractSnapshotLayers failed."));
  }
  MSSnapshotSwizzler swizzler(sets_, service_info_, new_local_document_, managed_, managed_item_.ConnectionString());
  RETURN_IF_FAILED(method.Check(swizzler.SwizzleSnapshot(), "Swizzle failed."));
  return method.End(S_OK);
}

HRESULT RefreshMapService::CollectWarehouseLayers(const Map& map) {
  std::vector<Layer> layers = map.layers;
  return ForEachMember(layers, [&](Layer& member) { return AddDatasetForWorkspace(member); });
}

HRESULT RefreshMapService::CollectWarehouseTables(const Map& map) {
  for (const Layer& table : map.tables) RETURN_IF_FAILED(AddDatasetForWorkspace(table));
  return S_OK;
}

HRESULT RefreshMapService::AddDatasetForWorkspace(const Layer& member) {
  if (member.id < 0) return Fail(E_FAIL, "Error getting layer ID from MapLayerInfo.");
  if (ServedFromMaterializedView(service_info_, member.id)) return S_OK;
  WorkspacePtr warehouse;
  const HRESULT opened = OpenWarehouse(warehouses_, member.data, warehouse);
  RETURN_IF_FAILED(opened);
  if (opened == S_FALSE) return S_OK;
  std::shared_ptr<SnapshotReplicaDatasets>& set = sets_[member.data.connection_string];
  if (!set) {
    if (service_data_id_.empty()) return E_FAIL;
    set = std::make_shared<SnapshotReplicaDatasets>(service_data_id_);
    RETURN_IF_FAILED(set->Init(warehouse));
  }
  const std::string name = DatasetKey(*warehouse, member);
  TablePtr dataset;
  if (member.data.IsQueryLayer()) {
    // The snapshot of a query layer holds the rows of its query, under the name that the layer gives them.
    QueryTableName query{.name = name, .workspace_name = warehouse->ConnectionProperties()};
    RETURN_IF_FAILED(DescribeQuery(*warehouse, member.data.query.sql, query.description));
    query.description.oid_fields = Join(member.data.query.object_id_fields, ",");
    RETURN_IF_FAILED(OpenQueryTable(*warehouse, query, dataset));
  } else {
    RETURN_IF_FAILED(warehouse->OpenTable(member.data.dataset, dataset));
  }
  set->AddLayer(dataset, member.id, member.name);
  return S_OK;
}

HRESULT RefreshMapService::ExtractSnapshotForOneCdwWS(SnapshotReplicaDatasets& set) const {
  const MethodLog method(kClass, "ExtractSnapshotForOneCdwWS");
  // Old and new snapshots lie side by side until the old ones are dropped.
  RETURN_IF_FAILED(ResolveNameConflicts(*managed_, set.Description()));
  for (const auto& [warehouse, each] : sets_) {
    if (each.get() == &set) guard_->AddList(each);
  }
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    for (const ReplicaDataset& dataset : set.Description().datasets) {
      method.Log().Detail("Replica datasets after name resolution: {} to {}", dataset.name, dataset.target_name);
    }
  }
  if (const HRESULT hr = ExtractData(*set.Source(), set.Description(), *managed_); FAILED(hr)) {
    method.Log().Error("Failed to extract cdw datasets into snapshots (RepAgent.ExtractData failed).");
    return hr;
  }
  return S_OK;
}

void RefreshMapService::MoveOldDocumentToJobFolder(const ServerLogger& log) {
  const FileSystemPath moved = job_folder_ / old_local_document_.FileName();
  if (old_local_document_.IsFile() && job_folder_.IsDirectory() &&
      SUCCEEDED(old_local_document_.MoveTo(moved, FileSystemPath::IfExists::kReplace))) {
    moved_old_document_ = moved;
  } else {
    log.Error("Failed to copy the local msd to the job folder.");
  }
}

// The old document moves away only once the configuration names the new one, so that a failed update leaves the
// service on a document that is there.
HRESULT RefreshMapService::UpdateSOConfigForRefresh() {
  const MethodLog method(kClass, "UpdateSOConfigForRefresh");
  const bool tarrowind = admin_.Connection().IsTarrowind();
  // On a containerised server the new document lies beside the published one in the server's input folder.
  const FileSystemPath document =
      tarrowind ? FileSystemPath(configuration_.Property("remoteMsdPath")).Parent() / new_local_document_.FileName()
                : new_local_document_;
  configuration_.RemoveProperty("filePath");
  configuration_.SetProperty("filePath", document.Text());
  IgnoreFailure(admin_.StopConfiguration(configuration_.Name(), configuration_.Type()));
  HRESULT updated = S_OK;
  if (tarrowind) {
    // The old document leaves the copy before it is sent; the server keeps its own until the new folder replaces it.
    method.Log().Detail("Tarrowind: updating configuration with new input directory.");
    MoveOldDocumentToJobFolder(method.Log());
    updated = admin_.SetServiceInput(configuration_, input_folder_.Path());
    if (FAILED(updated)) method.Log().Error("Failed to update configuration with new input directory.");
  } else if (updated = admin_.UpdateConfiguration(configuration_); FAILED(updated)) {
    method.Log().Error("Failed to update configuration with new prop for remote msd.");
  } else {
    method.Log().Detail("Moving old local msd {} to job folder {}.", old_local_document_.Text(), job_folder_.Text());
    MoveOldDocumentToJobFolder(method.Log());
  }
  IgnoreFailure(admin_.StartConfiguration(configuration_.Name(), configuration_.Type()));
  return updated;
}

// The snapshot tables that the old document's layers read.
HRESULT RefreshMapService::DeleteOldSnapshotsForRefresh() const {
  const MethodLog method(kClass, "DeleteOldSnapshotArtifactsForRefresh");
  if (moved_old_document_.IsEmpty()) {
    return Fail(E_FAIL,
                "Unable to delete old snapshots for the service - the variable with the path to the old map doc is "
                "empty.");
  }
  method.Log().Detail("Deleting old snapshots pointed to by local msd {}.", moved_old_document_.Text());
  MapDocument old;
  RETURN_IF_FAILED(MapDocument::Load(moved_old_document_, old));
  const std::string prefix = "svc" + service_data_id_ + "_lyr";
  std::vector<std::string> names;
  for (Map& map : old.maps) {
    const auto collect = [&](Layer& member) {
      if (member.data.connection_string == managed_item_.ConnectionString()) {
        const std::string table = ParseTableName(member.data.dataset).table;
        if (StartsWithNoCase(table, prefix)) names.push_back(table);
      }
      return S_OK;
    };
    RETURN_IF_FAILED(ForEachMember(map.layers, collect));
    for (Layer& table : map.tables) RETURN_IF_FAILED(collect(table));
  }
  HRESULT result = S_OK;
  for (const std::string& name : names) {
    // An old snapshot that was gone left its name to the new copy.
    if (std::ranges::any_of(sets_, [&](const auto& set) { return set.second->IsTarget(name); })) continue;
    TablePtr table;
    const HRESULT opened = managed_->OpenTable(name, table);
    if (opened == GDB_E_DATASET_NOT_FOUND) continue;
    if (FAILED(opened) || FAILED(table->Delete())) result = E_FAIL;
  }
  return result;
}

void RefreshMapService::GetResult(std::string_view name, std::string_view type, std::string_view folder,
                                  JsonObject& results) const {
  JsonArray layers;
  for (const auto& [warehouse, set] : sets_) IgnoreFailure(set->WriteFieldMapJson(layers));
  results = JsonObject{
      {"folder", folder}, {"name", name}, {"type", type}, {"refreshResults", JsonObject{{"layers", layers}}}};
}

HRESULT RefreshMapService::UpdateMapServiceItemResourcesForRefresh(const JsonObject& results) const {
  std::string item_id;
  RETURN_IF_FAILED(PortalUtils::GetServicePortalItemId(configuration_, ServiceType::kMapServer, item_id));
  if (item_id.empty()) return Fail(E_FAIL, "The service has no portal item.");
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  FileSystemPath file;
  RETURN_IF_FAILED(WriteCdwServiceInfoFile(job_folder_, UtcNow(), file));
  RETURN_IF_FAILED(portal.ReplaceItemResource(item_id, file));
  RETURN_IF_FAILED(WriteCdwSnapshotInfoFile(results, job_folder_, file));
  return portal.ReplaceItemResource(item_id, file);
}

}  // namespace zandrel
