#pragma once

#include <cstdint>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

// The files that a map service over warehouse snapshots keeps as resources of its portal item.
namespace zandrel {

// "cdwServiceInfo.json" in `folder`: {"lastSnapshot": <milliseconds since 1970 UTC>}. A file there is replaced.
HRESULT WriteCdwServiceInfoFile(const FileSystemPath& folder, int64_t last_snapshot, FileSystemPath& file);
// "cdwSnapshotInfo.json" in `folder`: the results of the snapshots, as the snapshot step made them.
HRESULT WriteCdwSnapshotInfoFile(const JsonObject& results, const FileSystemPath& folder, FileSystemPath& file);

}  // namespace zandrel
