/*
 * Opens a run's scratch geodatabase, and creates it together with its folder when nothing exists
 * at its path yet.
 */
#include "platform/geoprocessing/scratch_geodatabase.h"

#include "platform/com/error_info.h"

namespace zandrel {

FileSystemPath ScratchGeodatabasePath(const FileSystemPath& scratch_folder) { return scratch_folder / "scratch.gdb"; }

HRESULT OpenScratchGeodatabase(const FileSystemPath& scratch_folder, WorkspacePtr& workspace) {
  if (scratch_folder.IsEmpty()) return Fail(E_INVALIDARG, "The run has no scratch folder.");
  const FileSystemPath path = ScratchGeodatabasePath(scratch_folder);
  if (path.Exists()) return Workspace::Open(WorkspaceKind::kFileGeodatabase, path, workspace);
  // The geodatabase is made inside this folder, which may itself not exist before the first use.
  RETURN_IF_FAILED(scratch_folder.CreateDirectories());
  const HRESULT hr = Workspace::Create(WorkspaceKind::kFileGeodatabase, path, workspace);
  // Another tool of the run may have made it in the meantime.
  if (hr == E_ALREADYEXISTS) return Workspace::Open(WorkspaceKind::kFileGeodatabase, path, workspace);
  // Success and any other failure of the creation reach the caller unchanged.
  return hr;
}

}  // namespace zandrel
