#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "datastores/auto_cache_job_info.h"
#include "datastores/cdw/cleanup_guards.h"
#include "datastores/refresh/ms_snapshot_swizzler.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/services/cdw_map_service_info.h"

namespace zandrel {

// Makes the snapshots of a map service's warehouse layers in the managed geodatabase, and a copy of the service's
// document that reads them: the first time while the service is published, and afresh for a service that exists. The
// document that the service was published with is never changed.
class RefreshMapService {
 public:
  RefreshMapService(const ServerMsgMgr* messages, ServerAdmin admin, FileSystemPath job_folder);

  // `configuration` is the service's, before it is created; it is pointed at the new document.
  HRESULT CreateSnapshotsFirstTime(ServiceConfiguration& configuration, std::shared_ptr<AutoDeleteSnapshot> guard,
                                   JsonObject& results);
  // Refused with message 3383 while another refresh of the service runs.
  HRESULT RefreshSnapshots(std::string_view name, std::string_view type, std::string_view folder, JsonObject& results);

 private:
  HRESULT MakeNewLocalMsdPath(FileSystemPath& path) const;
  // In the containerised deployment: fetches the service's input folder and points the documents into the copy.
  HRESULT GetTarrowindSvcInputFolder();
  HRESULT CheckIfCurrentRefreshJobRunning(std::optional<AutoCacheJobInfo>& job) const;
  HRESULT CreateSnapshots();
  HRESULT GetManagedEgdbWorkspace();
  HRESULT CollectWarehouseLayers(const Map& map);
  HRESULT CollectWarehouseTables(const Map& map);
  HRESULT AddDatasetForWorkspace(const Layer& member);
  HRESULT ExtractSnapshotForOneCdwWS(SnapshotReplicaDatasets& set) const;
  // Moves the document that the service used into the job's folder, where the old snapshots are found by it.
  void MoveOldDocumentToJobFolder(const ServerLogger& log);
  HRESULT UpdateSOConfigForRefresh();
  HRESULT DeleteOldSnapshotsForRefresh() const;
  void GetResult(std::string_view name, std::string_view type, std::string_view folder, JsonObject& results) const;
  HRESULT UpdateMapServiceItemResourcesForRefresh(const JsonObject& results) const;

  const ServerMsgMgr* messages_;
  ServerAdmin admin_;
  FileSystemPath job_folder_;
  CdwMapServiceInfo service_info_;
  WarehouseSets sets_;
  std::map<std::string, WorkspacePtr> warehouses_;  // By connection string.
  DataStoreItem managed_item_;
  WorkspacePtr managed_;
  ServiceConfiguration configuration_;
  std::string service_data_id_;
  std::shared_ptr<AutoDeleteSnapshot> guard_;
  FileSystemPath remote_document_;
  FileSystemPath new_local_document_;
  FileSystemPath old_local_document_;
  FileSystemPath moved_old_document_;
  TempFolder input_folder_;  // The copy of a containerised service's input folder, deleted with the object.
};

}  // namespace zandrel
