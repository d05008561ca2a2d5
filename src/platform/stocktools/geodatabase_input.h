#pragma once

#include <string_view>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

// A connection string ("DATABASE=...;USER=..."), or the path of a ".gvx" file that holds one.
inline HRESULT OpenGeodatabase(std::string_view text, WorkspacePtr& workspace) {
  if (ContainsNoCase(text, "DATABASE=")) return Workspace::OpenFromString(text, workspace);
  return Workspace::Open(FileSystemPath(text), workspace);
}

}  // namespace zandrel
