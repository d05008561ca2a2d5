#pragma once

#include <cstdint>
#include <optional>

#include "platform/framework/data/json.h"
#include "platform/mapping/definitions/service_configuration.h"

namespace zandrel {

// What the map publisher's snapshot step made of the warehouse tables that a map service reads.
struct CdwSnapshots {
  int64_t last_snapshot = 0;          // When the last was taken, in milliseconds since 1970 UTC.
  std::optional<JsonObject> results;  // As the snapshot step describes them.
};

// The map publisher's portal item update of a map service, not published through the portal, whose warehouse tables
// were copied as snapshots: the new service's item gets the resources "cdwServiceInfo.json" and
// "cdwSnapshotInfo.json", written in `scratch`. E_FAIL without snapshot results, after the first was replaced.
HRESULT UpdatePortalServiceItemForCdwMapSvcWithSnapshots(const ServiceConfiguration& created,
                                                         const FileSystemPath& scratch, const CdwSnapshots& snapshots);

// Runs while a service that is about to be replaced is saved: when its "serviceInfo" says that it read a warehouse,
// its item loses both resources and the type keyword "usesSnapshot". S_FALSE when it read none. Best effort: a
// missing owner folder, and failed removals, are passed over.
HRESULT RemoveCdwItemResources(const ServiceConfiguration& replaced);

}  // namespace zandrel
