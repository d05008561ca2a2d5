#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datastores/bulk/ds_service_publisher.h"
#include "datastores/cdw/cleanup_guards.h"
#include "datastores/cdw/feature_service_info.h"
#include "datastores/cdw/feature_service_state.h"
#include "datastores/cdw/layer_sources.h"
#include "datastores/cdw/query_table.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"

namespace zandrel {

// Publishes one feature service, in the folder "CDWFeatureLayers", over the tables, views and queries of a warehouse
// registered as a data store: each layer reads a table of the warehouse, a view or materialized view made for it, or
// a snapshot in the managed geodatabase. What it made in the warehouse or the managed geodatabase is taken away again
// when the service is not created.
class CdwFSPublisher {
 public:
  static constexpr std::string_view kFolderName = "CDWFeatureLayers";

  CdwFSPublisher(const ServerMsgMgr* messages, ServerAdmin admin, FileSystemPath work_folder);

  // `configuration` is the service's JSON configuration with its "featureServiceDef"; it is changed in place.
  HRESULT PublishService(JsonObject& configuration, std::vector<CreatedServiceRecord>& services,
                         std::vector<std::string>& datastore_ids, std::vector<std::string>& item_ids);

  const CdwFeatureServiceState& State() const { return state_; }

 private:
  struct OidAssessment {
    bool multipleOidFields = false;
    bool hasIntOid = false;
  };
  struct CreatedViewInfo {
    std::string queryTableName;
    std::string qualifiedName;
    std::string oidFieldName;
    Fields fields;
  };
  struct CreatedMVInfo {
    std::string queryTableName;
    std::string qualifiedName;
  };

  HRESULT GetServiceProperties();
  HRESULT SetAdminServiceInfo();
  HRESULT UpdateZDSDefWithCdwObjects();
  HRESULT UseViewForQuery(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json);
  HRESULT UseCdwTable(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json);
  HRESULT UseTableDirectly(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table, JsonObject& layer_json);
  HRESULT UseViewForTable(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                          const OidAssessment& assessment, JsonObject& layer_json);
  HRESULT AssessOidFields(const CdwFeatureServiceLayerInfo& layer, const CdwQueryTable& table,
                          OidAssessment& assessment) const;
  // The layer's query opened into `table`, and its object ID fields assessed.
  HRESULT OpenLayerQuery(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                         OidAssessment& assessment) const;
  // A view made over `table` for the layer, which the service owns and whose source the layer becomes.
  HRESULT PointLayerAtNewView(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                              const OidAssessment& assessment, JsonObject& layer_json, CreatedViewInfo& created);
  static std::string GetOidFieldsSpec(const CdwFeatureServiceLayerInfo& layer, const OidAssessment& assessment);
  HRESULT CreateView(CdwQueryTable& table, const std::string& oid_text, int layer_id, CreatedViewInfo& created);
  HRESULT UseMaterializedView(const CdwFeatureServiceLayerInfo& layer, JsonObject& layer_json);
  HRESULT UseMVWithClientIntOidField(const CdwFeatureServiceLayerInfo& layer, CdwQueryTable& table,
                                     JsonObject& layer_json);
  HRESULT UseMVWithGeneratedOidField(const CdwFeatureServiceLayerInfo& layer, const OidAssessment& assessment,
                                     JsonObject& layer_json);
  HRESULT CreateMV(int layer_id, const std::string& query, CreatedMVInfo& created);
  HRESULT FillLayerSource(CdwLayerSource& source, const CdwFeatureServiceLayerInfo& layer,
                          const CdwQueryTable& table) const;
  HRESULT GetCreatedConfig(const ServiceConfiguration& configuration);
  HRESULT UpdatePortalServiceItemWithSnapshots() const;

  const ServerMsgMgr* messages_;
  ServerAdmin admin_;
  FileSystemPath work_folder_;
  std::shared_ptr<CreatedMVs> created_mvs_ = CreatedMVs::Create();
  std::shared_ptr<AutoDeleteSnapshot> snapshot_guard_;
  CdwFeatureServiceState state_;
  ServiceConfiguration created_config_;
  JsonObject snapshot_info_;
};

}  // namespace zandrel
