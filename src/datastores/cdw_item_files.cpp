/*
 * Writes the JSON resource files of a warehouse snapshot service. In both functions `file` is set
 * only after the write succeeds, so a failed call leaves the caller's path as it was.
 */
#include "datastores/cdw_item_files.h"

namespace zandrel {

HRESULT WriteCdwServiceInfoFile(const FileSystemPath& folder, int64_t last_snapshot, FileSystemPath& file) {
  const FileSystemPath path = folder / "cdwServiceInfo.json";
  RETURN_IF_FAILED(path.Write(JsonObject{{"lastSnapshot", last_snapshot}}.ToString()));
  file = path;
  return S_OK;
}

HRESULT WriteCdwSnapshotInfoFile(const JsonObject& results, const FileSystemPath& folder, FileSystemPath& file) {
  const FileSystemPath path = folder / "cdwSnapshotInfo.json";
  RETURN_IF_FAILED(path.Write(results.ToString()));
  file = path;
  return S_OK;
}

}  // namespace zandrel
