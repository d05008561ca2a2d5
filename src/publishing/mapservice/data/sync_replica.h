#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// The sync replica of a mobile geodatabase that a feature service published through the portal is made from. Its
// record is carried into the managed geodatabase, re-pointed at the new service, the publishing user and the copies of
// its tables, so that the mobile geodatabase goes on synchronizing with the new service.
namespace zandrel {

// Before the copy: holds the replica of the first database when that is a mobile geodatabase (none when it has none).
// S_FALSE when the first database is of another kind.
HRESULT GetSyncReplica(MapServiceData& data);

// The copied dataset that stands for a layer of the replica: same type, and the same name in any case. E_FAIL, with a
// log line, when there is none.
HRESULT FindCopiedDS(const std::vector<ReplicaDataset>& copied, const ReplicaLayer& layer,
                     const ReplicaDataset*& found);

// After the copy: the service URL of the feature service in `services_portal_info`, the portal user of the request
// as its owner, and each layer's copy, as the managed geodatabase qualifies its name, under the ID of the map's layer
// that shows that table, which the new service takes.
HRESULT SwizzleSyncReplica(MapServiceData& data, const ReplicaDescription& first_copy);

// After the copied data was prepared for editing: re-points, validates, brings up to date and registers the held
// replica, with the first copied database's description.
HRESULT RegisterHeldSyncReplica(MapServiceData& data);

}  // namespace zandrel
