/*
 * Carries by-value data from the extracted databases into the managed geodatabase and readies it
 * for the service. `ProcessDatabases` runs the phases in a fixed order: preparation of the
 * extracted data (portal feature services only), the copy, the work on the copies, and last the
 * registration of a held sync replica. `MapServiceData` is the shared state: the copy phase sets
 * the tables folder and appends to two parallel lists, which the later phases depend on. The first
 * failing HRESULT ends the run, so no later phase works on a half-made result.
 */
#include "publishing/mapservice/data/database_processing.h"

#include "featureservices/hosteddata/managed_tables_deleter.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/dataset_output.h"
#include "publishing/mapservice/data/change_tracking_setup.h"
#include "publishing/mapservice/data/editor_tracking.h"
#include "publishing/mapservice/data/relationship_migration.h"
#include "publishing/mapservice/data/replica_descriptions.h"
#include "publishing/mapservice/data/sync_replica.h"
#include "publishing/sdmapping/pub_sd.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr std::string_view kTag = "SDMapServicePublisher::ProcessDatabases";
constexpr LogCode kProcessBegin{23778};
constexpr LogCode kProcessEnd{23779};
constexpr LogCode kPreProcessEnd{23874};
constexpr LogCode kCopyEnd{23780};

// An empty `run` counts as success, which lets the optional `times_to_utc` be passed in unchecked.
// The step's name goes to the log because the HRESULT alone does not tell which preparation
// failed.
HRESULT RunPreparation(std::string_view step, const std::function<HRESULT()>& run) {
  const HRESULT hr = run ? run() : S_OK;
  if (FAILED(hr)) {
    constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.PreProcInputGdbs");
    log.Error("ProcessDatabases.{} failed", step);
  }
  return hr;
}

// The extracted data, made ready before anything is copied.
HRESULT PreProcessInputGeodatabases(MapServiceData& data, SpatialReference& projection) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.PreProcInputGdbs");
  const ScopedMethodLogger scope(log, std::nullopt,
                                 {kPreProcessEnd, "SDMapServicePublisher.ProcessDatabases.PreProcInputGdbs End"});
  RETURN_IF_FAILED(RunPreparation("GetSyncReplica", [&] { return GetSyncReplica(data); }));
  RETURN_IF_FAILED(RunPreparation("EnableEditorTracking", [&] { return EnableEditorTracking(data); }));
  RETURN_IF_FAILED(RunPreparation("TimesToUTC", data.times_to_utc));
  RETURN_IF_FAILED(RunPreparation("UpgradeAttachmentsSchema", [&] { return UpgradeAttachmentsSchema(data); }));
  // When the property is "true" or no callback is given, `projection` stays as the caller
  // constructed it, and the copies keep the spatial references of their sources.
  if (!data.IsConfigurationPropertyTrue("avoidDataProjection") && data.map_spatial_reference) {
    RETURN_IF_FAILED(data.map_spatial_reference(projection));
  }
  return S_OK;
}

HRESULT CreateTablesFolder(MapServiceData& data) {
  const FileSystemPath folder = data.mapping->ExtractedFolder() / "gvxTables";
  if (FAILED(folder.CreateDirectory())) {
    return Fail(E_UNEXPECTED, "unable to create gvx tables folder.");
  }
  // Set as soon as the directory exists, before the connection file is written. `RecordCopy` reads
  // it for every database, so this must run before the first copy.
  data.gvx_tables_folder = folder;
  return PubSD::CreateTargetDatabaseConnectionFile(folder, *data.managed);
}

// Records what was copied; without a record the copies could not be found again, so they go.
HRESULT RecordCopy(MapServiceData& data, ISDDatabaseMapping& database, const ReplicaDescription& description) {
  const HRESULT hr = PubSD::SaveReplicaDescriptionXml(database, description, data.gvx_tables_folder);
  if (FAILED(hr)) {
    // The deletion below makes calls that can set error information of their own; the failure to
    // report is the one from saving the description, and `hr` is returned whatever the clean-up
    // gives.
    const PreservedErrorInfo preserved;
    FeatureServiceHelpers::ManagedTablesDeleter deleter;
    if (SUCCEEDED(deleter.Init(description, *data.managed))) IgnoreFailure(deleter.ForceDeleteDatasets());
  }
  return hr;
}

// Copies one database. S_FALSE means that its kind is not copied, and it then leaves no entry in
// the lists; the caller tests only for failure, so the loop goes on with the next database.
HRESULT CopyDatabase(MapServiceData& data, ISDDatabaseMapping& database, const SpatialReference& projection) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.CopyDataToManagedEgdb");
  WorkspacePtr source;
  RETURN_IF_FAILED(database.get_ExtractedWorkspace(source));
  if (!source) return Fail(E_UNEXPECTED, "A database of the definition was not extracted.");
  // Only file geodatabases and SQLite databases (mobile geodatabases and GeoPackages) travel into the managed one;
  // other data stays where the definition put it.
  const WorkspaceKind kind = source->Kind();
  if (kind != WorkspaceKind::kFileGeodatabase && kind != WorkspaceKind::kMobileGeodatabase &&
      kind != WorkspaceKind::kGeoPackage) {
    return S_FALSE;
  }
  const ComPtr<ISDDatabaseMappingImpl> impl = QueryAs<ISDDatabaseMappingImpl>(&database);
  if (impl) RETURN_IF_FAILED(impl->put_DeleteByValue(true));

  ReplicaDescription description;
  RETURN_IF_FAILED(CreateReplicaDescription(data, database, *source, data.IsPortalFeatureService(), description));
  // For a service that is not a portal feature service this is the untouched default, as the
  // preparation that fills it does not run.
  description.spatial_reference = projection;
  if (const HRESULT hr = ExtractData(*source, description, *data.managed); FAILED(hr)) {
    log.Error("Data extraction to managed egdb failed.");
    log.LogErrorInfo("ExtractData", hr);
    return hr;
  }
  PortalUtils::LogDatasetsToPublish(log, LogLevel::kScope, "After-extraction datasets.", description.datasets);
  // Recorded directly after the extraction, before the steps that can still fail, so that copies
  // left by a later failure can be found through the folder.
  RETURN_IF_FAILED(RecordCopy(data, database, description));
  RETURN_IF_FAILED(PubSD::RemoveNonCopiedDatasets(description, *data.managed));
  RETURN_IF_FAILED(Utils::UpdateDBMapping(database, *data.managed, description));
  RETURN_IF_FAILED(SetFieldNameMaps(database));
  if (data.IsPortalFeatureService()) RETURN_IF_FAILED(MigrateOidRelationshipClasses(description, *data.managed));
  // Appended only after every step succeeded, and both lists together, so entry i of one belongs
  // to entry i of the other. The description is moved last because nothing here reads it
  // afterwards.
  data.copied_databases.push_back(ComPtr<ISDDatabaseMapping>(&database));
  data.replica_descriptions.push_back(std::move(description));
  return S_OK;
}

HRESULT CopyDataToManagedGeodatabase(MapServiceData& data, const SpatialReference& projection) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.CopyDataToManagedEgdb");
  RETURN_IF_FAILED(CreateTablesFolder(data));
  ComPtr<IEnumSDDatabaseMapping> databases;
  RETURN_IF_FAILED(data.mapping->EnumDatabaseMappings(databases));
  const ScopedMethodLogger scope(log, std::nullopt, {kCopyEnd, LoadString(StringId::kEndCopyDataToManagedEgdb)});
  for (;;) {
    ComPtr<ISDDatabaseMapping> database;
    const HRESULT next = databases->Next(database);
    RETURN_IF_FAILED(next);  // An enumeration that fails must not pass for its end.
    if (next != S_OK || !database) return S_OK;
    RETURN_IF_FAILED(CopyDatabase(data, *database, projection));
  }
}

}  // namespace

bool MapServiceData::IsConfigurationPropertyTrue(std::string_view name) const {
  // Without a configuration every property counts as not set, so the answer is false.
  return configuration && EqualsNoCase(configuration->Property(name), "true");
}

HRESULT ProcessDatabases(MapServiceData& data) {
  if (data.data_mode == DataReferenceMode::kReference || !data.managed) return S_OK;
  if (!data.mapping) return Fail(E_POINTER, "The databases cannot be processed without the definition's mapping.");
  constexpr ServerLogger log(kTag);
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kTag);
  {
    const ScopedMethodLogger scope(
        log, ScopedMethodLogger::Line{kProcessBegin, LoadString(StringId::kBeginProcessDatabases)},
        {kProcessEnd, LoadString(StringId::kEndProcessDatabases)});
    // Both lists are emptied together, so that a second run does not add to the results of the
    // first and the pairs stay matched.
    data.copied_databases.clear();
    data.replica_descriptions.clear();
    SpatialReference projection;
    if (data.IsPortalFeatureService()) RETURN_IF_FAILED(PreProcessInputGeodatabases(data, projection));
    RETURN_IF_FAILED(CopyDataToManagedGeodatabase(data, projection));
    RETURN_IF_FAILED(PostProcessCopiedData(data));
    // Comes after the post-processing, so the replica is registered over copies that already have
    // their GlobalIDs and tracking or versioning. `sync_replica` is empty when none was found.
    if (data.IsPortalFeatureService() && data.sync_replica) RETURN_IF_FAILED(RegisterHeldSyncReplica(data));
  }
  // Reached only on success: each failure above returns from inside the block. The block also
  // closes `scope` before this line is written.
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kTag);
  return S_OK;
}

}  // namespace zandrel
