#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datastores/cdw/cleanup_guards.h"
#include "datastores/cdw/feature_service_state.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geodatabase/warehouse.h"

namespace zandrel {

// Makes the snapshots of a warehouse feature service in the managed geodatabase, the first time while the service is
// published, and afresh for a service that exists. A refresh copies the warehouse under new table names, points the
// layers at them, and drops the old tables only once the service's configuration names the new ones: a refresh that
// fails leaves the service reading its old snapshots.
class RefreshFeatureService {
 public:
  RefreshFeatureService(const ServerMsgMgr* messages, ServerAdmin admin, FileSystemPath work_folder);

  // Points the layers of `state` at new snapshots. `guard` takes them away unless the caller keeps it.
  HRESULT CreateSnapshotsFirstTime(CdwFeatureServiceState& state, std::shared_ptr<AutoDeleteSnapshot> guard,
                                   JsonObject& results);
  // {"folder", "name", "type", "refreshResults": {"layers": [{"id", "name", "fieldMap"}]}}.
  HRESULT RefreshSnapshots(std::string_view name, std::string_view folder, JsonObject& results);

 private:
  HRESULT GetSOConfigForRefresh();
  HRESULT GetSOConfigInfoForRefresh();
  HRESULT GetManagedEgdbWorkspace();
  HRESULT CreateGdbQueryLayerDatasets();
  HRESULT CreateQueryDesc(const CdwFeatureServiceLayerInfo& layer, QueryDescription& description) const;
  HRESULT CreateCdwDataset(const QueryDescription& description, const std::string& layer_name, TablePtr& dataset) const;
  HRESULT ExtractSnapshotLayers();
  HRESULT SetAdminServiceInfo();
  HRESULT UpdateFSWithNewSnapshots();
  HRESULT ReadOldSnapshots(std::vector<std::string>& names) const;
  HRESULT UpdateFSWithRefreshedSnapshots();
  HRESULT DropSnapshots(const std::vector<std::string>& names) const;
  HRESULT OpenSnapshot(int layer_id, SnapshotLayerSource& source) const;
  void BuildRefreshResults(JsonObject& results) const;
  HRESULT UpdateServiceItemResourcesForRefresh() const;

  const ServerMsgMgr* messages_;
  ServerAdmin admin_;
  FileSystemPath work_folder_;
  CdwFeatureServiceState own_state_;
  CdwFeatureServiceState* state_ = &own_state_;  // The publisher's the first time.
  ServiceConfiguration so_config_;               // Of the service that is refreshed.
  std::shared_ptr<AutoDeleteSnapshot> guard_;
  DataStoreItem managed_item_;
  WorkspacePtr managed_;
  std::shared_ptr<SnapshotReplicaDatasets> datasets_;
};

}  // namespace zandrel
