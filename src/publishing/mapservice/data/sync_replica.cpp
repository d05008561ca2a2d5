/*
 * Carries the sync replica of the definition's first database over to the managed geodatabase.
 * GetSyncReplica reads it before the copy and holds it in MapServiceData, and
 * RegisterHeldSyncReplica takes it up after the copy. There SwizzleSyncReplica rewrites the
 * service URL, the owner, and the layer IDs and dataset names, after which the record is
 * validated, has its generation numbers fixed and is registered. These steps change the one held
 * record in place, so their order matters.
 */
#include "publishing/mapservice/data/sync_replica.h"

#include <algorithm>

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/map_document.h"
#include "portal/client/portal_client.h"
#include "portal/publishing/dataset_support.h"
#include "portal/publishing/published_services.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr LogCode kGetSyncReplicaEnd{23875};
constexpr LogCode kRegisterReplicaEnd{23857};
constexpr int kRegistrationAttempts = 10;
constexpr Duration kRegistrationPause{10};

// The layer of the service's map that shows a table of the first database. The service takes its layers' IDs from
// the map, and the replica must name its layers by those. None when the map cannot be read or has no such layer.
std::optional<int> FindMapLayerId(const MapServiceData& data, std::string_view database, std::string_view table) {
  ComPtr<ISDResourceMapping> resource;
  std::string path;
  MapDocument document;
  if (FAILED(data.mapping->get_ResourceMapping(resource)) || !resource || FAILED(resource->get_ResourcePath(path)) ||
      path.empty() || FAILED(MapDocument::Load(FileSystemPath(path).WithExtension(".msd"), document))) {
    // A map that cannot be read is no failure for the caller, which then keeps the layer's old ID.
    // The error information is cleared so that it does not outlast a call that goes on to succeed.
    ClearErrorInfo();
    return std::nullopt;
  }
  std::optional<int> found;
  // The lambda receives itself as an argument, because a lambda held in an auto variable cannot
  // name itself in its own body.
  const auto visit = [&](const auto& self, const std::vector<Layer>& layers) -> void {
    for (const Layer& layer : layers) {
      // The first match wins, in the order parent before children and a map's layers before its
      // tables. The file name is compared as well, since tables of two databases can share a name.
      if (!found && IsSameDataset(layer.data.dataset, table) && EqualsNoCase(layer.data.path.FileName(), database)) {
        found = layer.id;
      }
      self(self, layer.layers);
    }
  };
  for (const Map& map : document.maps) {
    visit(visit, map.layers);
    visit(visit, map.tables);
  }
  return found;
}

HRESULT FirstDatabaseFileName(const MapServiceData& data, std::string& name) {
  ComPtr<IEnumSDDatabaseMapping> databases;
  ComPtr<ISDDatabaseMapping> first;
  RETURN_IF_FAILED(data.mapping->EnumDatabaseMappings(databases));
  // S_FALSE is a success code, so the caller goes on with an empty name when there is no database.
  if (databases->Next(first) != S_OK || !first) return S_FALSE;
  DatabaseElement* element = nullptr;
  RETURN_IF_FAILED(first->get_SVCDatabase(element));
  if (element) name = FileSystemPath(element->relative_path).FileName();
  return S_OK;
}

}  // namespace

HRESULT GetSyncReplica(MapServiceData& data) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.GetSyncReplica");
  const ScopedMethodLogger scope(
      log, std::nullopt,
      {kGetSyncReplicaEnd, "SDMapServicePublisher.ProcessDatabases.PreProcInputGdbs.GetSyncReplica End"});
  log.Log(LogLevel::kScope, LogCode::kStep, "ProcessDatabases.GetSyncReplica starting.");
  ComPtr<IEnumSDDatabaseMapping> databases;
  ComPtr<ISDDatabaseMapping> first;
  // The order of the tests matters: the enumerator is used only after the mapping exists and the
  // enumeration succeeded.
  if (!data.mapping || FAILED(data.mapping->EnumDatabaseMappings(databases)) || databases->Next(first) != S_OK ||
      !first) {
    return Fail(E_FAIL, "The definition has no database whose sync replica could be carried over.");
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(first->get_ExtractedWorkspace(workspace));
  if (!workspace) return Fail(E_FAIL, "The first database of the definition was not extracted.");
  // A GeoPackage is a SQLite database too, but never holds a replica.
  if (workspace->Kind() != WorkspaceKind::kMobileGeodatabase && workspace->Kind() != WorkspaceKind::kGeoPackage) {
    log.Log(LogLevel::kScope, LogCode::kStep, "ProcessDatabases.GetSyncReplica: workspace isn't sqlite. No-op.");
    return S_FALSE;
  }
  log.Log(LogLevel::kScope, LogCode::kStep,
          "ProcessDatabases.GetSyncReplica: workspace is sqlite. Inspecting it to find the sync replica.");
  Replica replica;
  const HRESULT found = ReadSyncReplica(*workspace, replica);
  RETURN_IF_FAILED(found);
  // Drops a replica held from before, so that a database without one does not leave the old record
  // to be registered.
  data.sync_replica.reset();
  // ReadSyncReplica reports "none" through a success code other than S_OK, which is why the result
  // is kept and tested twice.
  if (found == S_OK) data.sync_replica = std::move(replica);
  log.Log(LogLevel::kScope, LogCode::kStep, "{}",
          data.sync_replica ? "ProcessDatabases.GetSyncReplica: found the sync replica."
                            : "ProcessDatabases.GetSyncReplica: did NOT find the sync replica.");
  log.Log(LogLevel::kScope, LogCode::kStep, "ProcessDatabases.GetSyncReplica ending.");
  return S_OK;
}

HRESULT FindCopiedDS(const std::vector<ReplicaDataset>& copied, const ReplicaLayer& layer,
                     const ReplicaDataset*& found) {
  found = nullptr;
  if (layer.dataset.empty()) return Fail(E_FAIL, "A layer of the sync replica names no dataset.");
  // The type has to match along with the name, so a table does not stand in for a feature class of
  // the same name.
  const auto match = std::ranges::find_if(copied, [&](const ReplicaDataset& entry) {
    return entry.type == layer.type && EqualsNoCase(entry.name, layer.dataset);
  });
  if (match != copied.end()) {
    // Points into the caller's vector, so it is valid only until that vector is changed or
    // destroyed.
    found = &*match;
    return S_OK;
  }
  constexpr ServerLogger log("SDMapServicePublisher.FindCopiedDS");
  log.Error(
      "Dataset referred to in sync replica wasn't found in the set of datasets copied to the managed egdb: {}:{}.",
      layer.dataset, PortalUtils::DatasetTypeName(layer.type));
  return Fail(E_FAIL, "The dataset '{}' of the sync replica was not copied.", layer.dataset);
}

// Meant to run once for a held replica: afterwards the layers carry the qualified names of the
// copies, while FindCopiedDS searches by source name. The URL, the owner and the other
// preconditions are obtained before the first change, but a layer without a copy ends the loop
// with the earlier layers already rewritten.
HRESULT SwizzleSyncReplica(MapServiceData& data, const ReplicaDescription& first_copy) {
  constexpr ServerLogger log("SDMapServicePublisher.SwizzleSyncReplica");
  if (!data.sync_replica) return Fail(E_FAIL, "There is no sync replica to re-point.");
  std::string url;
  std::string owner;
  RETURN_IF_FAILED(PortalUtils::FindFeatureServerUrl({.services = data.services_portal_info}, url));
  RETURN_IF_FAILED(PortalUtils::GetPortalUserName(owner));
  if (first_copy.datasets.empty()) return Fail(E_FAIL, "No dataset was copied for the sync replica.");
  if (!data.managed) return Fail(E_FAIL, "There is no managed geodatabase to re-point the sync replica to.");

  std::string database;
  RETURN_IF_FAILED(FirstDatabaseFileName(data, database));
  Replica& replica = *data.sync_replica;
  replica.service_url = url;
  replica.owner = owner;
  for (ReplicaLayer& layer : replica.layers) {
    const ReplicaDataset* copy = nullptr;
    RETURN_IF_FAILED(FindCopiedDS(first_copy.datasets, layer, copy));
    // Has to come before the dataset is renamed below, because the map is searched by the source
    // name. If the replica calls a table layer 0 and the map shows it as layer 3, the ID becomes
    // 3; without a match the old ID stays.
    if (const std::optional<int> id = FindMapLayerId(data, database, layer.dataset); id && *id != layer.id) {
      log.Log(LogLevel::kProgress, LogCode::kStep, "SyncDataset {} is layer {} of the new service, not {}.",
              layer.dataset, *id, layer.id);
      layer.id = *id;
    }
    // std::exchange stores the new name and returns the old one, which the log line still needs.
    const std::string old_name = std::exchange(layer.dataset, data.managed->QualifyName(copy->target_name));
    log.Log(LogLevel::kProgress, LogCode::kStep, "SyncDataset name changed from {} to {}.", old_name, layer.dataset);
  }
  return S_OK;
}

HRESULT RegisterHeldSyncReplica(MapServiceData& data) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.RegisterSyncReplica");
  const ScopedMethodLogger scope(log, std::nullopt, {kRegisterReplicaEnd, LoadString(StringId::kEndRegisterReplica)});
  if (data.replica_descriptions.empty()) return Fail(E_FAIL, "No database was copied for the sync replica.");
  // Logs which step failed and hands back that step's own code, so the caller sees the original
  // failure.
  const auto failed = [&](HRESULT hr, std::string_view line) {
    log.Error("{}", line);
    return hr;
  };
  // This has to be the first step: it fails when the replica or the managed geodatabase is absent,
  // and the calls below dereference both without a check. The front description is the one that
  // belongs to the first database, where the replica came from.
  if (const HRESULT hr = SwizzleSyncReplica(data, data.replica_descriptions.front()); FAILED(hr)) {
    return failed(hr, "SwizzleSyncReplica failed.");
  }
  if (const HRESULT hr = ValidateSyncReplica(*data.managed, *data.sync_replica); FAILED(hr)) {
    return failed(hr, "ipWSRepAdmin->ValidateSyncReplica failed.");
  }
  // Works on the held record before it is registered, so that the registration gets the corrected
  // numbers.
  if (const HRESULT hr = FixGenerationNumbers(*data.managed, *data.sync_replica); FAILED(hr)) {
    return failed(hr, "GDBSyncReplicationUtil::FixGenerationNumbers failed.");
  }
  if (const HRESULT hr =
          RegisterSyncReplica(*data.managed, *data.sync_replica, kRegistrationAttempts, kRegistrationPause);
      FAILED(hr)) {
    return failed(hr, "GDBSyncReplicationUtil::RegisterSyncReplicaWithReattempts failed.");
  }
  // Reached only when the four steps above succeeded; a failure in one of them leaves the flag as
  // it was.
  data.sync_replica_registered = true;
  return S_OK;
}

}  // namespace zandrel
