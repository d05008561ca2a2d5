/*
 * Prepares copied tables for replicas and brings attachment tables up to date.
 * PostProcessCopiedData steers the replica work: it looks for tables already registered as
 * versioned and, by the answer, registers the replica datasets as versioned, turns on archiving
 * with replica tracking, or leaves them alone. UpgradeAttachmentsSchema is a separate step over
 * the extracted tables. Work stops at the first failure, and nothing here undoes changes made to
 * earlier tables.
 */
#include "publishing/mapservice/data/change_tracking_setup.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "portal/publishing/dataset_support.h"
#include "publishing/mapservice/data/extracted_tables.h"
#include "publishing/mapservice/data/relationship_migration.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr LogCode kPostProcessEnd{23781};

// The target name is what the dataset is called in the managed database: "roads" with target
// "roads_1" opens "roads_1", and without a target "roads".
std::string NameOf(const ReplicaDataset& dataset) {
  return dataset.target_name.empty() ? dataset.name : dataset.target_name;
}

// A feature dataset is the feature classes that lie in it.
HRESULT OpenFeatureDataset(Workspace& managed, std::string_view name, std::vector<TablePtr>& members) {
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(managed.GetDatasetNames(DatasetType::kFeatureClass, names));
  // Just the table part of the name is compared, so a qualifier in front of the feature dataset's
  // name does not prevent a match.
  const std::string wanted = ParseTableName(name).table;
  for (const DatasetName& member : names) {
    // Feature classes outside a feature dataset have an empty name here. If nothing matches,
    // members stays empty and the result is still S_OK.
    if (member.feature_dataset.empty() || !IsSameDataset(member.feature_dataset, wanted)) continue;
    // The empty entry is added before the open, so a failure leaves an unopened pointer at the
    // end; callers must not use members then.
    RETURN_IF_FAILED(managed.OpenTable(member.name, members.emplace_back()));
  }
  return S_OK;
}

// If replica tracking fails, archiving has already been enabled on the table and stays so.
HRESULT Track(Table& table) {
  constexpr ServerLogger log("SDMapServicePublisher::EnableNonVersionArchivingAndReplicaTracking");
  if (const HRESULT hr = table.SetArchiving(true); FAILED(hr)) {
    log.Error("Failed to enable archiving on the dataset.");
    return hr;
  }
  if (const HRESULT hr = table.SetReplicaTracking(true); FAILED(hr)) {
    log.Error("Failed to enable replica tracking on the dataset.");
    return hr;
  }
  return S_OK;
}

// Skipping registered tables matters because the same one can come up repeatedly, for instance
// when two replica datasets lie in one feature dataset.
HRESULT RegisterAsVersioned(Table& table) {
  return table.IsRegisteredAsVersioned() ? S_OK : table.RegisterAsVersioned(true);
}

}  // namespace

HRESULT UpgradeAttachmentsSchema(const MapServiceData& data) {
  constexpr ServerLogger log("SDMapServicePublisher::UpgradeAttachmentsSchema");
  const ScopedMethodLogger scope(log);
  // Only a geodatabase has attachments: any other database is passed over.
  const auto upgrade = [&log](const WorkspacePtr& workspace, const DatasetName& name) -> HRESULT {
    if (!workspace || !workspace->IsGeodatabase()) return S_FALSE;
    TablePtr table;
    if (const HRESULT hr = workspace->OpenTable(name.name, table); FAILED(hr)) {
      log.Error("Failed to open dataset name.");
      return hr;
    }
    TablePtr attachments;
    const HRESULT found = OpenAttachmentTable(*table, attachments);
    // S_FALSE is a success code, so it passes this check; the next line reads it as a table
    // without attachments, which needs no work.
    RETURN_IF_FAILED(found);
    if (found == S_FALSE) return S_OK;
    if (const HRESULT hr = UpgradeAttachments(*table); FAILED(hr)) {
      log.Error("Failed to upgrade the attachments.");
      return hr;
    }
    // The global ID goes on the attachment table, not on the table that owns the attachments.
    return EnsureGlobalID(*attachments);
  };
  return ForEachExtractedTable(*data.mapping, log, {.table = upgrade});
}

// Feature datasets are passed over here, so their feature classes get a global ID only where they
// are listed themselves.
HRESULT AddGlobalIDsToReplicaDatasets(const ReplicaDescription& description, Workspace& managed) {
  for (const ReplicaDataset& dataset : description.datasets) {
    TablePtr table;
    if (dataset.type == DatasetType::kRelationshipClass) {
      RelationshipClass relationship;
      RETURN_IF_FAILED(OpenRelationshipClass(managed, NameOf(dataset), relationship));
      // A relationship class without a table of its own has nowhere to put a global ID column.
      if (!relationship.HasTable()) continue;
    } else if (dataset.type != DatasetType::kTable && dataset.type != DatasetType::kFeatureClass) {
      continue;
    }
    RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), table));
    RETURN_IF_FAILED(EnsureGlobalID(*table));
  }
  return S_OK;
}

// Gathers the tables behind each dataset and then tracks them. Unlike the neighbouring functions,
// which skip types they do not handle, this one fails on them.
HRESULT EnableNonVersionArchivingAndReplicaTracking(const ReplicaDescription& description, Workspace& managed) {
  constexpr ServerLogger log("SDMapServicePublisher::EnableNonVersionArchivingAndReplicaTracking");
  for (const ReplicaDataset& dataset : description.datasets) {
    log.Detail("Enable archiving and replica tracking for : {}({})", NameOf(dataset),
               PortalUtils::DatasetTypeName(dataset.type));
    std::vector<TablePtr> tables;
    switch (dataset.type) {
      case DatasetType::kFeatureDataset:
        RETURN_IF_FAILED(OpenFeatureDataset(managed, NameOf(dataset), tables));
        break;
      case DatasetType::kFeatureClass:
      case DatasetType::kTable:
        RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), tables.emplace_back()));
        break;
      case DatasetType::kRelationshipClass: {
        RelationshipClass relationship;
        RETURN_IF_FAILED(OpenRelationshipClass(managed, NameOf(dataset), relationship));
        // Without a table the list stays empty, and the loop below has nothing to track.
        if (relationship.HasTable()) RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), tables.emplace_back()));
        break;
      }
      default:
        return Fail(E_FAIL, "Unexpected dataset type. Unable to enable archiving and enable replica tracking.");
    }
    for (const TablePtr& table : tables) RETURN_IF_FAILED(Track(*table));
  }
  return S_OK;
}

// Sets required to true at the first versioned table but does not reset it to false. The caller
// must initialise it, and an earlier true survives further calls.
HRESULT ReplicaRequiresVersioning(const ReplicaDescription& description, Workspace& managed, bool& required) {
  for (const ReplicaDataset& dataset : description.datasets) {
    if (dataset.type != DatasetType::kTable && dataset.type != DatasetType::kFeatureClass) continue;
    TablePtr table;
    RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), table));
    if (table->IsRegisteredAsVersioned()) {
      required = true;
      return S_OK;
    }
  }
  return S_OK;
}

// Registers tables, feature classes and the members of feature datasets; other types, relationship
// classes among them, are skipped.
HRESULT RegisterReplicaDatasetsAsVersioned(const ReplicaDescription& description, Workspace& managed) {
  for (const ReplicaDataset& dataset : description.datasets) {
    std::vector<TablePtr> tables;
    if (dataset.type == DatasetType::kFeatureDataset) {
      RETURN_IF_FAILED(OpenFeatureDataset(managed, NameOf(dataset), tables));
    } else if (dataset.type == DatasetType::kTable || dataset.type == DatasetType::kFeatureClass) {
      TablePtr table;
      RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), table));
      // A feature class inside a feature dataset brings in its siblings. If the replica lists just
      // "parcels" and it lies in "land" beside "roads", both are registered.
      const std::string feature_dataset = table->Definition().feature_dataset;
      if (feature_dataset.empty())
        tables.push_back(table);
      else
        RETURN_IF_FAILED(OpenFeatureDataset(managed, feature_dataset, tables));
    }
    for (const TablePtr& table : tables) RETURN_IF_FAILED(RegisterAsVersioned(*table));
  }
  return S_OK;
}

HRESULT RegisterReplicasAsVersioned(const std::vector<ReplicaDescription>& descriptions, Workspace& managed) {
  for (const ReplicaDescription& description : descriptions) {
    RETURN_IF_FAILED(RegisterReplicaDatasetsAsVersioned(description, managed));
  }
  return S_OK;
}

// Asks the same question of a copied database, judging the copies on the server rather than the
// source tables. It resets required on entry, unlike ReplicaRequiresVersioning.
HRESULT DatabaseRequiresVersioning(ISDDatabaseMapping& database, Workspace& managed, bool& required) {
  required = false;
  ComPtr<IEnumSDDatasetMapping> datasets;
  RETURN_IF_FAILED(database.EnumDatasetMappings(datasets));
  ComPtr<ISDDatasetMapping> dataset;
  while (datasets->Next(dataset) == S_OK && dataset) {
    std::optional<WorkspaceDatasetName> copy;
    RETURN_IF_FAILED(dataset->get_OnServerDSN(copy));
    // A mapping without a name on the server has no copy to inspect.
    if (!copy || (copy->dataset.type != DatasetType::kTable && copy->dataset.type != DatasetType::kFeatureClass)) {
      continue;
    }
    TablePtr table;
    RETURN_IF_FAILED(managed.OpenTable(copy->dataset.name, table));
    if (table->IsRegisteredAsVersioned()) {
      required = true;
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT PostProcessCopiedData(MapServiceData& data) {
  constexpr ServerLogger log("SDMapServicePublisher.ProcessDatabases.PostProcessCopiedEgdbData");
  const ScopedMethodLogger scope(log, std::nullopt,
                                 {kPostProcessEnd, LoadString(StringId::kEndPostProcessManagedEgdbData)});
  Workspace& managed = *data.managed;
  // By-value data of a feature service qualifies through sync alone, or through the portal
  // together with a cv feature service. With sync off, a portal service that is not cv takes the
  // other road below.
  const bool archiving_road = data.is_feature_service && data.data_mode == DataReferenceMode::kValue &&
                              (data.is_sync_enabled || (data.published_through_portal && data.is_cv_feature_service));
  bool requires_versioning = false;
  if (archiving_road) {
    // Global IDs are added in a pass of their own, before the versioning decision, so that both
    // outcomes have them.
    for (const ReplicaDescription& description : data.replica_descriptions) {
      RETURN_IF_FAILED(AddGlobalIDsToReplicaDatasets(description, managed));
    }
    // Any description that asks for versioning decides for all.
    for (const ReplicaDescription& description : data.replica_descriptions) {
      RETURN_IF_FAILED(ReplicaRequiresVersioning(description, managed, requires_versioning));
    }
    // Versioning excludes the archiving step: one versioned table in one description sends the
    // datasets of all descriptions this way.
    if (requires_versioning) return RegisterReplicasAsVersioned(data.replica_descriptions, managed);
    constexpr ServerLogger tracking("SDMapServicePublisher::EnableNonVersionArchivingAndReplicaTracking");
    tracking.Detail("Starting");
    for (const ReplicaDescription& description : data.replica_descriptions) {
      RETURN_IF_FAILED(EnableNonVersionArchivingAndReplicaTracking(description, managed));
    }
    tracking.Detail("Ending");
    return S_OK;
  }
  for (const ComPtr<ISDDatabaseMapping>& database : data.copied_databases) {
    RETURN_IF_FAILED(DatabaseRequiresVersioning(*database, managed, requires_versioning));
    // The break is needed because the next call would reset requires_versioning to false.
    if (requires_versioning) break;
  }
  // On this road, data without a versioned table stays as it was copied, with no global IDs,
  // archiving or tracking added here.
  return requires_versioning ? RegisterReplicasAsVersioned(data.replica_descriptions, managed) : S_OK;
}

}  // namespace zandrel
