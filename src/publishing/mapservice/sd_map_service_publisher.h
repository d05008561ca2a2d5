#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "datastores/cdw/cleanup_guards.h"
#include "platform/framework/data/json.h"
#include "platform/mapping/document/time_description.h"
#include "platform/mapping/services/cdw_map_service_info.h"
#include "platform/mapping/services/in_process_servers.h"
#include "publishing/cache/cached_service_owner.h"
#include "publishing/cache/map_cache_helper.h"
#include "publishing/mapservice/data/map_service_data.h"
#include "publishing/pipeline/sd_publisher.h"

namespace zandrel {

class PortalClient;

// The publisher of map and feature services: a map service over data that stays where it is or is copied to the
// server, with or without feature access; a hosted feature service published through the portal, whose data goes into
// the managed store and is served either by the relational back end (a "FeatureServer" of provider "ZDS") or as the
// feature access of a map service; and hosted tile services made from features.
class SDMapServicePublisher : public SDPublisher, private CachedServiceOwner {
 public:
  SDMapServicePublisher(ServerMsgMgr* msg_mgr, ServerConnection connection, FileSystemPath work_folder);
  ~SDMapServicePublisher() override;

  HRESULT DoPreProcessManifest() override;
  HRESULT DoCacheManifestValues() override;
  HRESULT DoGetManagedStores() override;
  HRESULT DoSaveReplacedServiceInfo() override;
  HRESULT DoAfterSDExtraction() override;
  HRESULT DoUpdateConfiguration(ServiceConfiguration& configuration) override;
  bool DoNeedsZippedInputFolderInTarrowind() override;
  HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) override;
  void DoAfterCreateConfiguration() override;
  HRESULT DoAfterCreateService() override;
  HRESULT DoUpdateItemInfo(TypeKeywordSet& keywords) override;
  HRESULT DoUpdatePortalServiceItem() override;
  HRESULT DoReleaseServiceObjects() override;
  HRESULT DoDeleteInputFolderData(const FileSystemPath& folder) override;
  bool DoIsCached() override;
  bool DoIsCachedKeepingExistingCache() override;
  bool DoKeepsExistingCache() override;

  // `SDPublisher::FindExtension`, but S_FALSE for a configuration that lists no extensions at all.
  static HRESULT FindListedExtension(const ServiceConfiguration& configuration, std::string_view type,
                                     JsonObject& extension);

  // Whether the service configuration of the definition has the property as the text "true", in any case.
  bool IsServiceConfigPropertyTrue(std::string_view name) const;

  // What the publisher learnt of the definition; read by the steps that prepare its data.
  bool IsFeatureService() const override { return is_feature_service_; }
  bool IsSyncEnabled() const { return is_sync_enabled_; }
  bool OutputIsZds() const override { return output_is_zds_; }
  const std::optional<TimeReference>& DateFieldsTimeReference() const { return date_fields_time_reference_; }

  // The steps, public for their tests.

  // The manifest's configuration, its type and its enabled or disabled "FeatureServer" extension (none when there is
  // none). E_UNEXPECTED without a configuration.
  HRESULT GetManifestConfigInfo(std::string& type, ServiceConfiguration& configuration,
                                std::optional<JsonObject>& feature_extension) const;
  HRESULT DataNeedsToGoToGvx(bool& needs) const;
  HRESULT UpdateConfigWithExtractedMsdPath();
  HRESULT GetExtractedMsdPath(FileSystemPath& path) const;
  HRESULT CacheInProcServerObjects();
  HRESULT ProcessDatabases();
  // E_INVALIDARG, naming the layer and the reason, when a layer's definition query cannot be used on its data.
  HRESULT CheckDefinitionQueries() const;

  // Feature-service values of the manifest.
  HRESULT CacheManifestValuesForFeatureService();
  // The capabilities of the service's feature access, when it has any: a feature service's own, or those of a map
  // service's enabled "FeatureServer" extension.
  HRESULT FindFeatureAccess(const ServiceConfiguration& configuration, std::optional<std::string>& capabilities) const;
  // The time zones of a hosted feature service's dates, from the publish options or the configuration's properties,
  // which are taken out of it.
  HRESULT ReadTimeReferences(ServiceConfiguration& configuration);
  HRESULT IsCvFeatureService(bool& is_cv) const;
  static HRESULT CreateTimeReference(std::string_view time_zone, std::string_view daylight_saving,
                                     TimeReference& reference);
  HRESULT CheckOverwrittenServiceReplicas();
  HRESULT CreateCdwServiceDatasets();
  HRESULT UpdatePortalItemWithSnapshots() const;

  // Configuration fixes.
  HRESULT FixConfiguration();
  void SetHostedFeatureServiceInstances();
  HRESULT FixHostedMapConfiguration();
  HRESULT DeriveServerFSConfigFromHFSConfig(bool output_is_zds);
  HRESULT ConvertToMapServiceWithFeatureService();
  HRESULT HonorPreferSharedInstances(ServiceConfiguration& configuration);
  HRESULT SupportsSharedInstances(const ServiceConfiguration& configuration, bool& supports) const;
  HRESULT GetSDCreatorVersion(bool& found, std::string& version) const;
  HRESULT ApplyXssFilter(ServiceConfiguration& configuration);
  HRESULT GetTarrowindMapPath(const FileSystemPath& map_path, std::string& tarrowind_path) const;

  // The portal item of a hosted service.
  HRESULT UpdatePortalServiceItemForHostedSvc();
  // A feature service's item is refreshed, and gets the publish results.
  HRESULT RefreshFeatureServiceItem(PortalClient& portal, const std::string& item_url);

  // Re-pointing the document's data, and the version that staged it.
  HRESULT SwizzleService();
  HRESULT IsStagedForVersion100OrLater(bool& staged) const;

  // The relational definition.
  HRESULT GenerateZDSAdminJson();
  HRESULT RefreshLayerFieldsForZDS(const FileSystemPath& msd);
  HRESULT SaveOverwrittenSvcViewInfo();
  HRESULT SetOverwrittenSvcInfo();

 private:
  // What the cache helper asks of its publisher.
  const ServerAdmin& Admin() const override;
  const ServerMsgMgr& MessageManager() const override { return *msg_mgr_; }
  ServiceManifest& Manifest() override { return *manifest_; }
  ServiceConfiguration& Configuration() override { return manifest_config_; }
  ISDMapping* Mapping() override { return sd_mapping_.Get(); }
  FileSystemPath ScratchFolder() const override { return work_folder_; }
  bool IsTarrowind() const override { return is_tarrowind_; }
  bool ReplacesExistingService() const override { return is_replacement_; }
  bool BuildInitialCache() const override { return Options().buildInitialCache; }
  bool PublishedThroughPortal() const override { return Options().publishedThroughPortal; }
  HRESULT CheckServerFolder(std::string_view property, std::string_view virtual_property, bool& used_default) override;
  HRESULT AdminUpload(const FileSystemPath& file, std::string_view folder) override;

  // A copy of the service configuration that the definition's mapping holds, sharing its content.
  std::optional<ServiceConfiguration> MappedServiceConfiguration() const;
  HRESULT GetExistingConfiguration(std::optional<ServiceConfiguration>& existing) const;

  CachedServiceHelperMap cached_service_helper_;
  MapServiceData map_service_data_;  // Of the copy into the managed geodatabase.

  CdwMapServiceInfo cdw_map_service_info_;
  std::shared_ptr<CreatedMVs> cdw_created_m_vs_;       // Of the layers that read materialized views.
  std::shared_ptr<AutoDeleteSnapshot> cdw_snapshots_;  // Of the layers that read snapshots.
  JsonObject cdw_snapshot_results_;
  bool is_feature_service_ = false;
  bool is_sync_enabled_ = false;
  std::string web_capabilities_;
  bool output_is_zds_ = false;
  std::optional<JsonObject> saved_view_info_;  // Of the service being overwritten.
  std::optional<JsonObject> zds_definition_;
  std::optional<TimeReference> date_fields_time_reference_;
  std::optional<TimeReference> preferred_time_reference_;
  InProcessServers in_process_servers_;
};

}  // namespace zandrel
