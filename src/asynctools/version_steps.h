#pragma once

#include <string_view>

#include "platform/com/guid.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geodatabase/workspace.h"

// The steps on the version that a request names, which the request tools share.
namespace zandrel {

// A session named for a version that takes none (the default) is refused, not passed over.
HRESULT RequireSessionSupport(const Version& version, const GUID& session_id);
// The version to edit, which takes the client's session when the request names one.
HRESULT FindEditVersion(Workspace& workspace, std::string_view name, const GUID& session, VersionPtr& version);
// Edits the version, in the client's session when the request names one.
HRESULT BeginVersionEdit(Workspace& workspace, std::string_view name, const GUID& session, VersionEditScope& scope);

}  // namespace zandrel
