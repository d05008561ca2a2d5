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
  bool IsFeatureService() const override { return isFeatureService; }
  bool IsSyncEnabled() const { return isSyncEnabled; }
  bool OutputIsZds() const override { return outputIsZds; }
  const std::optional<TimeReference>& DateFieldsTimeReference() const { return dateFieldsTimeReference; }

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

  // Feature-service values of the manifest.
  HRESULT CacheManifestValuesForFeatureService();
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

  CachedServiceHelperMap cachedServiceHelper;
  MapServiceData mapServiceData;  // Of the copy into the managed geodatabase.

  CdwMapServiceInfo cdwMapServiceInfo;
  std::shared_ptr<CreatedMVs> cdwCreatedMVs;         // Of the layers that read materialized views.
  std::shared_ptr<AutoDeleteSnapshot> cdwSnapshots;  // Of the layers that read snapshots.
  JsonObject cdwSnapshotResults;
  bool isFeatureService = false;
  bool isSyncEnabled = false;
  std::string webCapabilities;
  bool outputIsZds = false;
  std::optional<JsonObject> savedViewInfo;  // Of the service being overwritten.
  std::optional<JsonObject> zdsDefinition;
  std::optional<TimeReference> dateFieldsTimeReference;
  std::optional<TimeReference> preferredTimeReference;
  InProcessServers inProcessServers;
};

}  // namespace zandrel
