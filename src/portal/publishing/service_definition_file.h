#pragma once

#include "module/scopes/server_environment_override_scope.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/mapping/definitions/service_configuration.h"

namespace zandrel::PortalUtils {

// Checks that the file is a service definition, and loads its configuration. Leaves nothing in `temp_folder`.
HRESULT ValidateSDArchive(const FileSystemPath& path, const FileSystemPath& temp_folder,
                          ServiceConfiguration& configuration);

// Whether the current desktop application wrote a service definition, told by the path of its first document.
bool PathRootStartsWithP(std::string_view in_package_path);

// Tells the geodatabase, until the scope ends, that the publishing tools are running it.
HRESULT SetInPublishingToolsFlag(ServerEnvironmentOverrideScope& scope);

}  // namespace zandrel::PortalUtils
