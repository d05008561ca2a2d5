#include "platform/mapping/definitions/sd_mapping.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace_factory.h"

namespace zandrel {

WorkspaceName WorkspaceName::Of(const Workspace& workspace) {
  WorkspaceName name{.factory_prog_id = std::string(WorkspaceFactoryProgID(workspace.Kind())),
                     .path = workspace.Path().Text()};
  if (workspace.Kind() == WorkspaceKind::kEnterprise) {
    IgnoreFailure(BuildConnectString(workspace.ConnectionProperties(), name.connection_string));
  }
  return name;
}

HRESULT WorkspaceName::Open(WorkspacePtr& workspace) const {
  if (!connection_string.empty()) return Workspace::OpenFromString(connection_string, workspace);
  if (path.empty()) return Fail(E_INVALIDARG, "The workspace has neither a path nor a connection string.");
  if (const std::optional<WorkspaceKind> kind = WorkspaceKindFromProgID(factory_prog_id)) {
    return Workspace::Open(*kind, path, workspace);
  }
  return Workspace::Open(path, workspace);
}

ServiceManifest& ISDMapping::Manifest() {
  ServiceManifest* manifest = nullptr;
  IgnoreFailure(get_Manifest(manifest));
  return *manifest;
}

FileSystemPath ISDMapping::ExtractedFolder() {
  std::string folder;
  IgnoreFailure(get_ExtractedFolder(folder));
  return FileSystemPath(folder);
}

FileSystemPath ISDMapping::MappedPath(std::string_view in_package_path) {
  FileSystemPath path;
  if (in_package_path.empty() || FAILED(ExtractedFolder().Descendant(in_package_path, path))) {
    ClearErrorInfo();
    return {};
  }
  return path;
}

std::string DatabasePathOf(const DatabaseElement& database) {
  return database.on_server_path.empty() ? database.relative_path : database.on_server_path;
}

}  // namespace zandrel
