#pragma once

#include "datastores/catalog/datastore_catalog.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

enum class DataStoreConnectionType { kShared = 0, kReplicated = 1, kServerOnly = 2 };

// What the item of a file share says of it.
struct FileShareItemInfo {
  std::string id;
  std::string data_store_path;  // "/fileShares/share"
  std::string name;             // "share"
  DataStoreConnectionType connection_type = DataStoreConnectionType::kShared;
  std::string replica_location;  // Of a replicated share only.
  FileSystemPath folder;         // Where the share lies on the server.
  std::string portal_item_id;
};

// A path of a file share's data store, "/data/roads.tpk", and the file or folder that it stands for. A path whose
// segments would lead out of the share (".." and the like, or a symbolic link to what lies outside) stands for
// nothing: `IsInside` is false, and the catalogs and publishers take it for missing.
struct FileSharePath {
  FileSharePath(const FileSystemPath& share_folder, std::string_view data_store_path, std::string_view describe_type);

  bool is_root = false;
  FileSystemPath root;
  std::string path;  // Trimmed.
  std::string type;
  FileSystemPath full_path;  // Empty when the path leads out of the share.

  bool IsInside() const { return !full_path.IsEmpty(); }
  // The data store's path of a file or folder in the share: "/data/roads.tpk".
  std::string ToRelativePath(const FileSystemPath& full) const;
};

// The catalog of a file share: its folders, packages, caches and the workspaces in them.
class FolderCatalog : public DatastoreCatalog {
 public:
  using DatastoreCatalog::DatastoreCatalog;

  HRESULT Describe(std::string_view path, std::string_view type, const JsonObject* options, std::string& text) override;

  // The thread's error description says why it failed, where there is a reason to tell.
  static HRESULT ReadFileShareItem(const DataStoreItem& item, FileShareItemInfo& info);
  // The geodatabase or shapefile folder that a path lies in.
  static HRESULT GetWorkspacePath(const FileSharePath& path, FileSystemPath& workspace);
  HRESULT GetWorkspaceFromItem(const FileSharePath& path, WorkspacePtr& workspace) const;
};

}  // namespace zandrel
