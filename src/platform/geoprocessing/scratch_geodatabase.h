#pragma once

#include "platform/geodatabase/workspace.h"

namespace zandrel {

// The geodatabase of a run for what it makes on the way: "scratch.gdb" in the run's scratch folder, made on first use.
// It is the default scratch workspace of the tools that the run starts, and no other run sees it.
FileSystemPath ScratchGeodatabasePath(const FileSystemPath& scratch_folder);
HRESULT OpenScratchGeodatabase(const FileSystemPath& scratch_folder, WorkspacePtr& workspace);

}  // namespace zandrel
