/*
 * Carries a map or feature service through the stages of publishing: adapting the manifest,
 * preparing the extracted document and its data, completing the configuration, and the follow-up
 * work on server and portal. The stages share state through members, above all manifest_config_,
 * sd_mapping_, managed_egdb_, in_process_servers_ and map_service_data_, so a later stage depends
 * on what an earlier one stored. Failures before the service exists mostly end the publishing;
 * afterwards they are logged as warnings, because the service already stands. Datasets made for a
 * warehouse service are held by guards until creation succeeds.
 */
#include "publishing/mapservice/sd_map_service_publisher.h"

#include "datastores/cdw/map_service_helper.h"
#include "datastores/refresh/refresh_map_service.h"
#include "featureservices/hosteddata/managed_tables_deleter.h"
#include "module/method_log.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/mapping/document/map_document.h"
#include "portal/client/portal_client.h"
#include "portal/names.h"
#include "portal/publishing/masked_log.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/service_definition_file.h"
#include "publishing/mapservice/data/database_processing.h"
#include "publishing/mapservice/data/gvx_tables.h"
#include "publishing/mapservice/item/cdw_item_resources.h"
#include "publishing/mapservice/item/layer_metadata.h"
#include "publishing/timefields/times_to_utc.h"

namespace zandrel {
namespace {

constexpr std::string_view kClass = "SDMapServicePublisher";

}  // namespace

SDMapServicePublisher::SDMapServicePublisher(ServerMsgMgr* msg_mgr, ServerConnection connection,
                                             FileSystemPath work_folder)
    : SDPublisher(msg_mgr, std::move(connection), std::move(work_folder)) {
  cached_service_helper_.Init(*this);
}

SDMapServicePublisher::~SDMapServicePublisher() = default;

const ServerAdmin& SDMapServicePublisher::Admin() const {
  // Lets callers have a reference even without a connection. It is static because the reference
  // must outlive the call.
  static const ServerAdmin kNone;
  return quellmere_admin_ ? *quellmere_admin_ : kNone;
}

HRESULT SDMapServicePublisher::CheckServerFolder(std::string_view property, std::string_view virtual_property,
                                                 bool& used_default) {
  return SDPublisher::CheckServerFolder(server_dirs_.cache, property, virtual_property, used_default);
}

HRESULT SDMapServicePublisher::AdminUpload(const FileSystemPath& file, std::string_view folder) {
  return DoAdminUpload(file, folder);
}

HRESULT SDMapServicePublisher::GetExistingConfiguration(std::optional<ServiceConfiguration>& existing) const {
  // A configuration that was already saved wins over asking the server again. S_OK with an empty
  // `existing` means that nothing is being replaced or that there is no connection, so callers
  // must test the value as well as the result.
  existing = replaced_.configuration;
  if (existing || !is_replacement_ || !quellmere_admin_) return S_OK;
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, configuration));
  existing = configuration;
  return S_OK;
}

// A mapping that is absent, fails or holds no configuration gives an empty result alike. Callers
// choose what that means: a fallback configuration in one place, a property that is not true in
// another.
std::optional<ServiceConfiguration> SDMapServicePublisher::MappedServiceConfiguration() const {
  if (!sd_mapping_) return std::nullopt;
  ComPtr<ISDConfigurationMapping> mapping;
  ServiceConfiguration* configuration = nullptr;
  if (FAILED(sd_mapping_->get_ConfigurationMapping(mapping)) || !mapping ||
      FAILED(mapping->get_Configuration(configuration)) || !configuration) {
    return std::nullopt;
  }
  return *configuration;
}

HRESULT SDMapServicePublisher::FindListedExtension(const ServiceConfiguration& configuration, std::string_view type,
                                                   JsonObject& extension) {
  // S_FALSE tells a configuration without extensions from a failed search. Callers therefore
  // compare with S_OK before they read `extension`, as a mere success does not mean that it was
  // filled.
  if (configuration.Json()["extensions"].IsNull()) return S_FALSE;
  return FindExtension(configuration, type, extension);
}

bool SDMapServicePublisher::IsServiceConfigPropertyTrue(std::string_view name) const {
  if (name.empty()) return false;
  const std::optional<ServiceConfiguration> configuration = MappedServiceConfiguration();
  if (!configuration) return false;
  const JsonValue& value = configuration->Json()["properties"][name];
  // Only text counts, in any letter case: "True" is true, while a JSON boolean true is not text
  // and gives false.
  return value.IsString() && EqualsNoCase(value.Text(), "true");
}

HRESULT SDMapServicePublisher::GetManifestConfigInfo(std::string& type, ServiceConfiguration& configuration,
                                                     std::optional<JsonObject>& feature_extension) const {
  const ServiceConfiguration* first = manifest_ ? manifest_->FirstConfiguration() : nullptr;
  if (!first) return Fail(E_UNEXPECTED, "The manifest has no service configuration.");
  configuration = *first;
  type = configuration.Type();
  // Cleared first, so that a value left in the caller's variable cannot pass for an extension of
  // this manifest.
  feature_extension.reset();
  JsonObject extension;
  const HRESULT found = FindListedExtension(configuration, "FeatureServer", extension);
  RETURN_IF_FAILED(found);
  if (found == S_OK) feature_extension = extension;
  return S_OK;
}

HRESULT SDMapServicePublisher::DoPreProcessManifest() {
  const MethodLog method(kClass, "DoPreProcessManifest");
  method.Begin();
  // An overwriting configuration replaces the whole of the processing below, including the folder
  // and the conversion to a feature service.
  if (!config_overwrite_.empty()) return method.End(ApplyConfigOverwrite());
  const ServerLogger& log = method.Log();
  log.Detail("Publishing map or feature service (type=fs or type=ms + perhaps a fs ext).");

  std::string type;
  ServiceConfiguration configuration;
  std::optional<JsonObject> extension;
  RETURN_IF_FAILED(GetManifestConfigInfo(type, configuration, extension));
  // The extension must be both listed and enabled; one without an "enabled" value counts as
  // switched off.
  const bool ms_and_fs =
      EqualsNoCase(type, "MapServer") && extension && (*extension)["enabled"].AsBool().value_or(false);
  log.Detail("Gotten manifest info: is it ms + fs?: {}.", ms_and_fs ? "true" : "false");

  bool output_is_zds = false;
  // Outside the portal the flag stays false whatever the service is, so the conversions that
  // depend on it are left out.
  if (Options().publishedThroughPortal) {
    bool is_cv = false;
    RETURN_IF_FAILED(IsCvFeatureService(is_cv));
    output_is_zds = !is_cv;
  }
  log.Detail("The computed output FS type is : {}.", output_is_zds ? "zdsFS" : "cvFS");

  if (manifest_->server_type != ServerType::kHostingServer) {
    log.Detail("We have a serverSD.");
    if (ms_and_fs && Options().publishedThroughPortal && output_is_zds) {
      log.Detail("MS+FS serverSD is for hosted service to data store. Convert to FS serverSD.");
      // Turns the map service into the feature service that its extension describes: it takes over
      // the extension's capabilities, and the list of extensions is emptied. Nothing stores `json`
      // back, so the change reaches the manifest only through objects that share their contents.
      JsonObject json = configuration.Json();
      json.Set("type", "FeatureServer");
      json.Set("capabilities", (*extension)["capabilities"]);
      json.Set("extensions", JsonArray());
    }
  } else {
    log.Detail("We have a portalSD.");
    // Unlike the server definition above, this combination is refused and not converted, so that
    // publishing ends before any data is touched.
    if (ms_and_fs && output_is_zds) {
      return Fail(E_NOTIMPL, "Unable to publish tiles and features when using ZDS.");
    }
    if (EqualsNoCase(type, "FeatureServer")) {
      log.Detail("PortalSD is for FS. Deriving server FS config from it.");
      RETURN_IF_FAILED(DeriveServerFSConfigFromHFSConfig(output_is_zds));
    }
  }
  // A service outside the portal is moved only when a folder was named. For one published through
  // the portal the call is made even with an empty folder name.
  if (Options().publishedThroughPortal || !Options().targetFolder.empty()) {
    IgnoreFailure(SetTargetFolderInManifest(*manifest_, Options().targetFolder));
  }
  // Asked beforehand so that the masked copy of the configuration is not built when nobody will
  // see it.
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    log.Detail("Final configuration after preProcessManifest: {}",
               MaskedForLog(JsonValue(manifest_->FirstConfiguration()->Json())));
  }
  return method.End(S_OK);
}

HRESULT SDMapServicePublisher::DoCacheManifestValues() {
  const MethodLog method(kClass, "DoCacheManifestValues");
  method.Begin();
  bool staged_for_100 = false;
  RETURN_IF_FAILED(IsStagedForVersion100OrLater(staged_for_100));
  std::optional<ServiceConfiguration> existing;
  RETURN_IF_FAILED(GetExistingConfiguration(existing));
  // Gets null when no existing configuration is at hand, which is the normal case for a new
  // service.
  RETURN_IF_FAILED(CheckReplacedServiceProvider(is_replacement_, staged_for_100, existing ? &*existing : nullptr));
  RETURN_IF_FAILED(cached_service_helper_.CacheManifestValues());
  RETURN_IF_FAILED(CacheManifestValuesForFeatureService());

  const ServiceConfiguration* configuration = manifest_->FirstConfiguration();
  if (!configuration || !configuration->Json()["properties"].AsObject()) {
    return Fail(E_FAIL, "The service configuration has no properties.");
  }
  const JsonValue& service_info = configuration->Json()["properties"]["serviceInfo"];
  // The property holds JSON as text. When it is absent or empty, cdw_map_service_info_ keeps its
  // initial state, and the later steps that ask it for layers go by that.
  if (service_info.IsString() && !service_info.Text().empty()) {
    RETURN_IF_FAILED(cdw_map_service_info_.FromJsonString(service_info.Text()));
  }
  // Refused here, while only the manifest has been read, so that no datasets have to be taken away
  // again.
  if (is_feature_service_ && cdw_map_service_info_.GetUsesCdwData()) {
    constexpr ServerLogger kCdwLog{"SDMapServicePublisher::FailIfCdwBasedWithInvalidSOEs"};
    kCdwLog.Error(
        "Map service uses data from an cloud data warehouse. The feature service SOE is not supported in "
        "that case.");
    return Fail(E_FAIL, "A feature service cannot be published over data in a cloud data warehouse.");
  }
  return method.End(S_OK);
}

// The warehouse layers that the service asks for are served from materialized views, or from snapshots in the managed
// geodatabase, which a copy of the document reads. What is made here is taken away again unless the service comes to
// exist.
HRESULT SDMapServicePublisher::CreateCdwServiceDatasets() {
  const bool snapshots = !cdw_map_service_info_.GetLayersToCreateSnapshotsFor().empty();
  const bool views = !cdw_map_service_info_.GetLayersToCreateMVsFor().empty();
  if (!snapshots && !views) return S_OK;
  // An ID that the configuration already has is kept. A new one is written back, so that the
  // published service carries the same ID under which the views are made.
  std::string data_id = manifest_config_.Property("serviceDataId");
  if (data_id.empty()) {
    data_id = PortalUtils::NewGuidString();
    manifest_config_.SetProperty("serviceDataId", data_id);
  }
  FileSystemPath msd;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  if (views) {
    // Stored in the member before the work starts, so that views made before a failure are already
    // in the guard's hands. The snapshots below follow the same pattern.
    cdw_created_m_vs_ = CreatedMVs::Create();
    CdwMapServiceHelper helper(msg_mgr_, msd.WithExtension(".msd"), &cdw_map_service_info_, data_id);
    RETURN_IF_FAILED(helper.CreateMaterializedViews(cdw_created_m_vs_));
  }
  if (snapshots) {
    cdw_snapshots_ = AutoDeleteSnapshot::Create(msg_mgr_);
    RefreshMapService refresh(msg_mgr_, Admin(), work_folder_);
    RETURN_IF_FAILED(refresh.CreateSnapshotsFirstTime(manifest_config_, cdw_snapshots_, cdw_snapshot_results_));
  }
  return S_OK;
}

// The portal item of a service over snapshots tells when they were made, and of what.
HRESULT SDMapServicePublisher::UpdatePortalItemWithSnapshots() const {
  ServiceConfiguration created;
  // Read back from the server, because the resources and the item ID are taken from the
  // configuration of the service as created.
  RETURN_IF_FAILED(Admin().GetConfiguration(service_.full_name, service_.type, created));
  RETURN_IF_FAILED(UpdatePortalServiceItemForCdwMapSvcWithSnapshots(
      created, work_folder_, {.last_snapshot = UtcNow(), .results = cdw_snapshot_results_}));
  std::string item_id;
  RETURN_IF_FAILED(PortalUtils::GetServicePortalItemId(created, ServiceType::kMapServer, item_id));
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  // Comes last, so that the item is marked as using snapshots only after its resources were
  // written.
  return portal.AddItemTypeKeyword(item_id, "usesSnapshot");
}

HRESULT SDMapServicePublisher::DoGetManagedStores() {
  const MethodLog method(kClass, "DoGetManagedStores");
  method.Begin();
  bool needs = false;
  RETURN_IF_FAILED(DataNeedsToGoToGvx(needs));
  method.Log().Log(LogLevel::kStep, LogCode::kStep, "Do datasets need to go to the relational store? {}.",
                   needs ? "true" : "false");
  if (needs) {
    // The managed geodatabase has no state in which it refuses new data, so the connection is all there is to check.
    RETURN_IF_FAILED(GetManagedEgdb());
  }
  return method.End(S_OK);
}

HRESULT SDMapServicePublisher::DataNeedsToGoToGvx(bool& needs) const {
  constexpr ServerLogger kLog{"SDMapServicePublisher::DataNeedsToGoToGvx"};
  needs = false;
  // Tested first, so that a feature service over referenced data also gets false; its data stays
  // where it is.
  if (service_.IsDataByReference()) {
    kLog.Log(LogLevel::kStep, LogCode::kStep, "It is a by-ref service. Returning false.");
    return S_OK;
  }
  if (is_feature_service_) {
    kLog.Log(LogLevel::kStep, LogCode::kStep, "It is a by-value feature service. Returning true.");
    needs = true;
    return S_OK;
  }
  const ServiceConfiguration* configuration = manifest_->FirstConfiguration();
  if (!configuration) return Fail(E_UNEXPECTED, "The manifest has no service configuration.");
  JsonObject extension;
  const HRESULT found = FindListedExtension(*configuration, "WFSServer", extension);
  RETURN_IF_FAILED(found);
  // A map service needs the store only when its WFS extension is enabled and allows transactions.
  // With "enabled" true and "EnableTransactions" set to "false" the answer is still false.
  needs = found == S_OK && extension["enabled"].AsBool().value_or(false) &&
          EqualsNoCase(extension["properties"]["EnableTransactions"].Text(), "true");
  return S_OK;
}

HRESULT SDMapServicePublisher::DoSaveReplacedServiceInfo() {
  // Unlike the clean-up of the item below, a failure here stops the replacement, since the views'
  // information could not be read again once the old service is gone.
  if (is_feature_service_ && output_is_zds_) RETURN_IF_FAILED(SaveOverwrittenSvcViewInfo());
  // A replaced service that read a warehouse leaves its item without the snapshot resources that described it; the
  // new service adds its own. Nothing of this stops the replacement.
  std::optional<ServiceConfiguration> existing;
  if (SUCCEEDED(GetExistingConfiguration(existing)) && existing) IgnoreFailure(RemoveCdwItemResources(*existing));
  // Removes what a failed lookup or removal may have left, because the method reports success
  // regardless.
  ClearErrorInfo();
  return S_OK;
}

HRESULT SDMapServicePublisher::GetExtractedMsdPath(FileSystemPath& path) const {
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has no mapping yet.");
  ComPtr<ISDResourceMapping> resource;
  std::string text;
  RETURN_IF_FAILED(sd_mapping_->get_ResourceMapping(resource));
  if (!resource) return Fail(E_UNEXPECTED, "The service definition has no document.");
  RETURN_IF_FAILED(resource->get_ResourcePath(text));
  if (text.empty()) return Fail(E_UNEXPECTED, "The service definition has no document.");
  path = FileSystemPath(text);
  return S_OK;
}

HRESULT SDMapServicePublisher::UpdateConfigWithExtractedMsdPath() {
  const MethodLog method(kClass, "UpdateConfigWithExtractedMsdPath");
  method.Begin();
  FileSystemPath document;
  RETURN_IF_FAILED(GetExtractedMsdPath(document));
  // A document "roads.mapx" is addressed as "roads.msd" from here on. Only the path is changed; no
  // file is written or renamed.
  const FileSystemPath msd = document.WithExtension(".msd");
  manifest_config_.SetProperty("filePath", msd.Text());
  ComPtr<ISDResourceMapping> resource;
  RETURN_IF_FAILED(sd_mapping_->get_ResourceMapping(resource));
  const ComPtr<ISDResourceMappingImpl> writable = QueryAs<ISDResourceMappingImpl>(resource.Get());
  if (!writable) return Fail(E_UNEXPECTED, "The definition's document cannot be re-pointed.");
  // The mapping must agree with the filePath property set above, because later steps find the
  // document through GetExtractedMsdPath, which reads the mapping.
  RETURN_IF_FAILED(writable->put_ResourcePath(msd.Text()));
  return method.End(S_OK);
}

// The order matters. The document's path is settled first because the following steps look it up,
// and the databases are processed before the in-process servers are opened, so that these see the
// published data. The relational definition comes last, as it is generated from those servers.
HRESULT SDMapServicePublisher::DoAfterSDExtraction() {
  const MethodLog method(kClass, "DoAfterSDExtraction");
  method.Begin();
  // Passes a result through, and lets the method's log name the step when it failed.
  const auto step = [&](HRESULT hr, std::string_view name) { return FAILED(hr) ? method.Failed(hr, name) : hr; };
  RETURN_IF_FAILED(step(UpdateConfigWithExtractedMsdPath(), "UpdateConfigWithExtractedMsdPath"));
  RETURN_IF_FAILED(step(FixConfiguration(), "FixConfiguration"));
  RETURN_IF_FAILED(step(ProcessDatabases(), "ProcessDatabases"));
  RETURN_IF_FAILED(step(SwizzleService(), "SwizzleService"));
  RETURN_IF_FAILED(step(CheckDefinitionQueries(), "CheckDefinitionQueries"));
  RETURN_IF_FAILED(step(CreateCdwServiceDatasets(), "CreateCdwServiceDatasets"));
  RETURN_IF_FAILED(step(cached_service_helper_.ProcessCache(), "ProcessCache"));
  if (is_feature_service_ && is_tarrowind_) {
    method.Log().Log(
        LogLevel::kStep, LogCode::kStep, "{}",
        managed_egdb_ ? "Connection to relational store is not null." : "Connection to relational store is null.");
  }
  // Declared outside the block below, so that the override set for the servers still holds while
  // the definition is generated, and ends with the method.
  ServerEnvironmentOverrideScope scope;
  if (is_feature_service_ && managed_egdb_) {
    if (output_is_zds_) RETURN_IF_FAILED(PortalUtils::SetInPublishingToolsFlag(scope));
    RETURN_IF_FAILED(step(CacheInProcServerObjects(), "CacheInProcServerObjects"));
  }
  if (is_feature_service_ && output_is_zds_) {
    // This is where a relational service without a connection to the managed store ends up: the
    // block above was skipped, and there are no servers to describe it from.
    if (!in_process_servers_.map_server || !in_process_servers_.feature_server) {
      method.Log().Error("Assertion failed: generating zds svc def, but cached server objects are not set.");
      return Fail(E_FAIL, "The hosted feature service's data is not in the managed store.");
    }
    RETURN_IF_FAILED(step(GenerateZDSAdminJson(), "GenerateZDSAdminJson"));
  }
  return method.End(S_OK);
}

HRESULT SDMapServicePublisher::CacheInProcServerObjects() {
  const MethodLog method(kClass, "CacheInProcServerObjects");
  method.Begin();
  FileSystemPath msd;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  // Tolerated, since the servers can still be opened over the document as it is. S_FALSE, for a
  // service that is not relational, passes as success.
  if (FAILED(RefreshLayerFieldsForZDS(msd))) {
    method.Log().Warning("RefreshLayerFieldsForZDS failed. Continuing.");
    ClearErrorInfo();
  }
  // Emptied before opening, so that a failure does not leave the objects of an earlier call
  // behind.
  in_process_servers_ = {};
  RETURN_IF_FAILED(
      OpenInProcessServers(msd, PropertySet::FromJson(manifest_config_.Properties()), in_process_servers_));
  // Both are required even after a reported success, because the definition is generated from the
  // pair.
  if (!in_process_servers_.map_server || !in_process_servers_.feature_server) {
    method.Log().Error("GetInProServers succeeded, but the returned variables are null.");
    return Fail(E_FAIL, "The map and feature server objects of the document could not be made.");
  }
  return method.End(S_OK);
}

// Only one of two branches applies: the instance preference for a service outside the portal,
// where a failure is just a warning, or the relational definition for one published through it.
// The filter at the end is applied in either case, and its failure counts.
HRESULT SDMapServicePublisher::DoUpdateConfiguration(ServiceConfiguration& configuration) {
  const MethodLog method(kClass, "DoUpdateConfiguration");
  method.Begin();
  if (!Options().publishedThroughPortal) {
    if (FAILED(HonorPreferSharedInstances(configuration))) {
      ServerMsgMgr::LogStepErrorAsWarning(method.Log(), "HonorPreferSharedInstances");
    }
  } else if (zds_definition_) {
    // Done before the definition is placed in the configuration, so that what is published already
    // includes the carried-over views.
    if (saved_view_info_) RETURN_IF_FAILED(SetOverwrittenSvcInfo());
    JsonObject json = configuration.Json();
    json.Set("jsonProperties", *zds_definition_);
    json.Set("provider", "ZDS");
    if (is_tarrowind_) {
      method.Log().Detail("zdsFS: removing filePath property.");
      // The service is described by "jsonProperties" here, so the path of the extracted document
      // is of no use to it.
      configuration.RemoveProperty("filePath");
    }
  }
  RETURN_IF_FAILED(ApplyXssFilter(configuration));
  return method.End(S_OK);
}

// Matches DoUpdateConfiguration: a relational service published through the portal has its
// definition in the configuration and needs no input folder sent along.
bool SDMapServicePublisher::DoNeedsZippedInputFolderInTarrowind() {
  return !(is_feature_service_ && Options().publishedThroughPortal && output_is_zds_);
}

HRESULT SDMapServicePublisher::DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) {
  const MethodLog method(kClass, "DoUpdateGisResPathForTarrowind");
  method.Begin();
  if (!configuration.Json()["properties"].AsObject()) return Fail(E_FAIL, "The configuration has no properties.");
  FileSystemPath msd;
  std::string path;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  // Replaces the local path, set after the extraction, by the one under which the server will find
  // the document.
  RETURN_IF_FAILED(GetTarrowindMapPath(msd, path));
  configuration.SetProperty("filePath", path);
  return method.End(S_OK);
}

void SDMapServicePublisher::DoAfterCreateConfiguration() {
  // Set again because ProcessDatabases is what normally sets it, and the folder's removal must
  // work on the publisher's current configuration.
  map_service_data_.configuration = &manifest_config_;
  if (FAILED(DeleteGvxTablesFolder(map_service_data_))) {
    constexpr ServerLogger kLog{"SDMapServicePublisher::DoAfterCreateConfiguration"};
    ServerMsgMgr::LogStepErrorAsWarning(kLog, "DeleteGvxTablesFolder");
  }
}

// The service exists by now, so a failed step is logged as a warning and the next one still runs;
// the result is S_OK throughout. The guards are released first, before anything that can fail, as
// otherwise the new service could lose the datasets that it reads.
HRESULT SDMapServicePublisher::DoAfterCreateService() {
  constexpr ServerLogger kLog{"SDMapServicePublisher.DoAfterCreateService"};
  // The service reads them now.
  if (cdw_created_m_vs_) cdw_created_m_vs_->Keep();
  if (cdw_snapshots_) {
    cdw_snapshots_->Keep();
    if (FAILED(UpdatePortalItemWithSnapshots()))
      ServerMsgMgr::LogStepErrorAsWarning(kLog, "UpdatePortalItemWithSnapshots");
  }
  FileSystemPath msd;
  // On failure the path stays empty. Only SetZdsLayerMetadata uses it, and that returns before
  // opening the document when the service is not a relational one.
  IgnoreFailure(GetExtractedMsdPath(msd));
  // Holds borrowed pointers to the map server and the connection, so it may be used only until the
  // in-process servers are dropped below.
  const CreatedServiceInput created{.published_through_portal = Options().publishedThroughPortal,
                                    .is_feature_service = is_feature_service_,
                                    .output_is_zds = output_is_zds_,
                                    .map_server = in_process_servers_.map_server.get(),
                                    .msd_path = msd,
                                    .admin = quellmere_admin_ ? &*quellmere_admin_ : nullptr,
                                    .service_name = service_.full_name,
                                    .service_type = service_.type};
  if (FAILED(SetZdsLayerMetadata(created))) ServerMsgMgr::LogStepErrorAsWarning(kLog, "SetZdsLayerMetadata");
  if (FAILED(cached_service_helper_.QuelPushInitialCacheSettings())) {
    ServerMsgMgr::LogStepErrorAsWarning(kLog, "QuelPushInitialCacheSettings");
  }
  if (FAILED(cached_service_helper_.QuelTriggerDefaultTileCreation())) {
    ServerMsgMgr::LogStepErrorAsWarning(kLog, "QuelTriggerDefaultTileCreation");
  }
  if (FAILED(PrimeHostedCVFS(created))) ServerMsgMgr::LogStepErrorAsWarning(kLog, "PrimeHostedCVFS");
  // Released only now, because SetZdsLayerMetadata reads the list of layers from the map server.
  in_process_servers_ = {};
  return S_OK;
}

HRESULT SDMapServicePublisher::DoUpdateItemInfo(TypeKeywordSet& keywords) {
  if (Options().publishedThroughPortal && is_feature_service_ && output_is_zds_) {
    keywords.insert("providerZDS");
    if (zds_definition_) {
      const std::optional<JsonArray> layers = (*zds_definition_)["layers"].AsArray();
      // Starts as true when there is a list, and one typed layer that is not a table turns it off.
      // An empty list therefore gives the keyword "Table", and so does one of "Table" entries; a
      // single "Feature Layer" among them prevents it. A layer without a type has no say.
      bool only_tables = layers.has_value();
      for (const JsonValue& layer : layers.value_or(JsonArray())) {
        const std::string type = layer["type"].Text();
        if (!type.empty() && !EqualsNoCase(type, "Table")) only_tables = false;
      }
      if (only_tables) keywords.insert("Table");
    }
  } else if (is_feature_service_ && IsServiceConfigPropertyTrue("HasOnlyMultipatchGeometries")) {
    keywords.insert("HasOnlyMultipatchGeometries");
  }
  return S_OK;
}

HRESULT SDMapServicePublisher::DoUpdatePortalServiceItem() {
  constexpr ServerLogger kLog{"SDMapServicePublisher::DoUpdatePortalServiceItem"};
  if (Options().publishedThroughPortal) return UpdatePortalServiceItemForHostedSvc();
  kLog.Detail("No-op for the published service.");
  return S_OK;
}

HRESULT SDMapServicePublisher::DoReleaseServiceObjects() {
  in_process_servers_ = {};
  // The service could not be made: a cache folder made for it goes with it.
  IgnoreFailure(cached_service_helper_.RemoveNewCache());
  return S_OK;
}

HRESULT SDMapServicePublisher::DoDeleteInputFolderData(const FileSystemPath& folder) {
  // The replica that this publish registered goes only with the input folder that this publish made, when its service
  // is not made after all; a replaced service's folder goes once the new service stands, and that keeps its replica.
  const bool own_folder = !created_.input_folder.IsEmpty() && folder == created_.input_folder;
  // A replica that was described but never registered is left alone. The removal comes before that
  // of the tables below, and its failure does not stop them from being deleted.
  if (own_folder && managed_egdb_ && map_service_data_.sync_replica && map_service_data_.sync_replica_registered) {
    IgnoreFailure(UnregisterReplica(*managed_egdb_, map_service_data_.sync_replica->id));
  }
  const FileSystemPath tables = folder / "extracted" / "gvxTables";
  // Without this folder there is no record of managed tables to delete, which is not an error.
  if (!tables.IsDirectory()) return S_OK;
  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  HRESULT hr = S_OK;
  // For a relational service the description and workspace are read here and handed to the
  // deleter; otherwise the deleter reads the folder itself.
  if (output_is_zds_) {
    ReplicaDescription description;
    WorkspacePtr workspace;
    hr = ReadGvxTablesFolder(tables, description, workspace);
    if (SUCCEEDED(hr)) hr = deleter.Init(description, *workspace);
  } else {
    hr = deleter.Init(tables);
  }
  // Each step runs only if the one before succeeded, so no table is deleted without the locks.
  // They are released in any case, even after a failure halfway, and the first failure is what the
  // method returns.
  if (SUCCEEDED(hr)) hr = deleter.AcquireExclusiveLocks();
  if (SUCCEEDED(hr)) hr = output_is_zds_ ? deleter.ForceDeleteDatasets() : deleter.DeleteDatasets();
  deleter.ReleaseExclusiveLocks();
  return hr;
}

bool SDMapServicePublisher::DoIsCached() { return cached_service_helper_.IsCached(); }
bool SDMapServicePublisher::DoIsCachedKeepingExistingCache() {
  return cached_service_helper_.IsCached() && cached_service_helper_.KeepsExistingCache();
}
bool SDMapServicePublisher::DoKeepsExistingCache() { return cached_service_helper_.KeepsExistingCache(); }

// Gathers what the data processing needs into map_service_data_. The member outlives this call:
// DoAfterCreateConfiguration and DoDeleteInputFolderData go by it later, the latter for the
// replica to unregister.
HRESULT SDMapServicePublisher::ProcessDatabases() {
  FileSystemPath msd;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  bool is_cv = false;
  RETURN_IF_FAILED(IsCvFeatureService(is_cv));
  JsonObject server_properties;
  // Without a connection the properties stay empty, and processing goes on.
  if (quellmere_admin_) RETURN_IF_FAILED(GetServerProperties(server_properties));

  MapServiceData& data = map_service_data_;
  // The mapping, the managed workspace and the configuration are borrowed; the publisher's members
  // own them and must stay in place while the data is in use.
  data.mapping = sd_mapping_.Get();
  data.managed = managed_egdb_.get();
  data.data_mode = service_.data_reference;
  data.is_feature_service = is_feature_service_;
  data.is_sync_enabled = is_sync_enabled_;
  data.published_through_portal = Options().publishedThroughPortal;
  data.output_is_zds = output_is_zds_;
  data.is_cv_feature_service = is_cv;
  data.service_name = service_.name;
  data.configuration = &manifest_config_;
  data.server_properties = PropertySet::FromJson(server_properties);
  data.hosted_data_format = Options().hostedDataFormat;
  data.enable_editor_tracking = Options().enableEditorTracking;
  data.preserve_edit_users_and_timestamps = Options().preserveEditUsersAndTimestamps;
  data.services_portal_info = Options().servicesPortalInfo;
  data.date_fields_time_reference = date_fields_time_reference_;
  // Captures copies of the path and the time reference, because the function is kept in a member.
  // A reference to the local `msd` would dangle once this method returns.
  data.times_to_utc = [msd, reference = date_fields_time_reference_] { return TimesToUTC(msd, reference); };
  // The document is loaded only when the function is called, so it reflects changes made to the
  // file up to then, and processing that does not need the reference is spared the loading.
  data.map_spatial_reference = [msd](SpatialReference& reference) {
    MapDocument document;
    RETURN_IF_FAILED(MapDocument::Load(msd, document));
    reference = document.maps.front().spatial_reference;
    return S_OK;
  };
  // The qualification is needed: inside the class the bare name finds this method, which takes no
  // arguments, and hides the function of the namespace.
  return zandrel::ProcessDatabases(data);
}

}  // namespace zandrel
