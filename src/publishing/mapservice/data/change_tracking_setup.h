#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// GlobalIDs, attachments and the tracking of changes of a feature service's data. The attachments are upgraded in the
// extracted geodatabases, before the copy; the rest is done to the copies, once every database was copied: either
// archiving with replica tracking on every copied dataset, or registration as versioned where the data asks for it.
namespace zandrel {

// Brings the attachments of the extracted datasets to the current schema, and their tables to GlobalIDs.
HRESULT UpgradeAttachmentsSchema(const MapServiceData& data);

// Gives the copied tables, feature classes and tables of relationship classes GlobalIDs where they lack them.
HRESULT AddGlobalIDsToReplicaDatasets(const ReplicaDescription& description, Workspace& managed);

// Archiving, and replica tracking, on every copied dataset. E_FAIL for a dataset type that cannot have them.
HRESULT EnableNonVersionArchivingAndReplicaTracking(const ReplicaDescription& description, Workspace& managed);

// Whether one of the copied tables or feature classes is registered as versioned. Sets `required` only to true, so
// that one flag can gather the answers of several descriptions.
HRESULT ReplicaRequiresVersioning(const ReplicaDescription& description, Workspace& managed, bool& required);

// Registers every copied table, feature class and feature dataset as versioned; a feature class is registered with its
// feature dataset. Relationship classes follow their tables.
HRESULT RegisterReplicasAsVersioned(const std::vector<ReplicaDescription>& descriptions, Workspace& managed);
HRESULT RegisterReplicaDatasetsAsVersioned(const ReplicaDescription& description, Workspace& managed);

// Whether a copied dataset of the database is registered as versioned, as its source was.
HRESULT DatabaseRequiresVersioning(ISDDatabaseMapping& database, Workspace& managed, bool& required);

// The copied data, made ready for editing as the service asks: the archiving road for a sync-enabled feature service
// whose data all came by value (or a portal one on the map back end), the versioning road otherwise.
HRESULT PostProcessCopiedData(MapServiceData& data);

}  // namespace zandrel
