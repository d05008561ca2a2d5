#pragma once

#include <optional>
#include <string_view>

#include "platform/geodatabase/workspace.h"

// The ProgIDs of the factories that open each kind of workspace, as manifests and service documents record them.
namespace zandrel {

// "kelmDataSourcesGDB.GvxWorkspaceFactory.1" and so on.
std::string_view WorkspaceFactoryProgID(WorkspaceKind kind);
// Takes a ProgID with or without its version, in any case; none for one that is not ours.
std::optional<WorkspaceKind> WorkspaceKindFromProgID(std::string_view prog_id);

}  // namespace zandrel
