#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// The description by which one extracted database of a definition is copied into the managed geodatabase: its
// datasets, what they bring along, and the names of their copies. `ProcessDatabases` makes one for each file or mobile
// geodatabase, just before it copies that database.
namespace zandrel {

// One entry for each dataset mapping of the database, then, for a feature service published through the portal, the
// relationship classes between its datasets and their attachments, with names of the service's (see target_names.h);
// otherwise what the geodatabase adds to such a list, with valid names. Either way no name is taken in the managed
// geodatabase, nor twice.
HRESULT CreateReplicaDescription(const MapServiceData& data, ISDDatabaseMapping& database, Workspace& source,
                                 bool portal_feature_service, ReplicaDescription& description);

// Appends the relationship classes whose two ends are listed, and the attachment classes and tables of the listed
// datasets, where the list lacks them.
HRESULT ExpandRelationshipClasses(Workspace& source, std::vector<ReplicaDataset>& datasets);

// Gives each copied dataset's mapping the names of the copy's fields with those of the source fields that they hold,
// once `Utils::UpdateDBMapping` has pointed it at its copy.
HRESULT SetFieldNameMaps(ISDDatabaseMapping& database);

}  // namespace zandrel
