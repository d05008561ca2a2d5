#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datastores/bulk/bulk_records.h"
#include "datastores/bulk/existing_dataset_with_layer.h"
#include "platform/client/admin/data_store_item.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geodatabase/workspace.h"
#include "portal/names.h"

namespace zandrel {

// Keeps the services that were published in bulk from one registered database in step with its datasets: deletes
// those whose dataset is gone, publishes a map service with a feature service for each new dataset, and refreshes
// those whose dataset changed. One object serves one run.
class DatasetsAndLayersSynchronizer {
 public:
  DatasetsAndLayersSynchronizer(ServerMsgMgr messages, FileSystemPath scratch_folder, ServerAdmin admin)
      : messages_(std::move(messages)), scratch_folder_(std::move(scratch_folder)), admin_(std::move(admin)) {}

  // The result document: "deletedServices", "createdServices", "failedToCreateServices", and, when there were pairs
  // to refresh, "refreshedServices" and "failedToRefreshServices" (and the item information's, with "syncItemInfo").
  HRESULT PublishServices(const std::string& datastore_id, const JsonObject& template_configuration,
                          const std::string& portal_folder_id, const std::string& server_folder,
                          const JsonObject& options, JsonObject& result);

  struct LayerRef {
    std::string id;
    std::string url;
  };
  struct ParsedServiceUrl {
    std::string last_segment;
    std::string type;  // Always "MapServer": the map service stands for its feature service.
    std::string path;  // "folder/name", or the name alone.
  };
  // Of ".../rest/services/[folder/]name/type". E_INVALIDARG with fewer than two parts after "rest/services".
  static HRESULT ParseServiceUrl(std::string_view url, ParsedServiceUrl& parsed);

 private:
  HRESULT ConnectToDatastore();
  HRESULT LoadSchemaCache();
  HRESULT InterpretPrevTemplateConfig();
  HRESULT GetDatastoreDatasets();
  HRESULT ComputeDeltas();
  HRESULT CollectUnpairedLayerServices(const std::optional<JsonArray>& layers);
  void AssignUniqueServiceNames(const std::vector<DatastoreDataset>& datasets);
  HRESULT InitExistingDatasetWithLayers(const std::vector<DatastoreDataset>& existing,
                                        const std::map<DatastoreDataset, LayerRef, DatasetOrder>& layers_by_dataset);
  HRESULT GetServiceConfigForLayer(const LayerRef& layer, ServiceConfiguration& configuration) const;

  HRESULT DeleteOrphanedLayers();
  void WarnNotDeleted(const LayerRef& layer) const;
  HRESULT PublishNewDatasets();
  HRESULT RefreshChangedServices();
  // After the step of a dataset failed: fails, saying where the run ends, when the database no longer answers.
  HRESULT CheckDatabaseAnswers(std::string_view dataset, int done, int total, std::string_view what) const;
  HRESULT RefreshItemInfo();
  HRESULT UpdateDatastoreItemStatus() const;
  HRESULT WriteSyncResultsAsDatastoreItemResource() const;

  bool OptionIsSet(std::string_view name) const { return options_[name].AsBool().value_or(false); }

  const ServerMsgMgr messages_;
  const FileSystemPath scratch_folder_;
  const ServerAdmin admin_;
  std::optional<DataStoreItem> item_;
  WorkspacePtr workspace_;
  std::string datastore_id_;
  JsonObject template_json_;
  JsonObject options_;
  std::string portal_folder_id_;
  std::string server_folder_;
  TemplateSvcConfig template_;
  bool apply_template_changes_ = false;
  JsonObject layers_response_;
  std::vector<DatasetName> catalog_datasets_;
  DatasetSet datasets_to_publish_;
  PortalUtils::CaselessSet unpaired_layer_services_;
  std::vector<LayerRef> orphaned_layers_;
  std::vector<std::unique_ptr<ExistingDatasetWithLayer>> existing_;
  // The published datasets whose services could not be read or opened, so that nothing could tell whether they needed
  // a refresh: each is among the failed refreshes, with why.
  std::vector<std::pair<DatastoreDataset, std::string>> unchecked_;
  JsonObject results_;
  WorkspaceSchemaCache schema_cache_;
  std::unique_ptr<PortalClient> portal_;
};

inline constexpr std::string_view kLastSyncInfoFile = "lastSyncInfo.json";

}  // namespace zandrel
