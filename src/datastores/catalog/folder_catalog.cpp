/*
 * Answers what lies at a path of a registered file share. Describe checks its arguments, reads the
 * share's folder and identity from the data store item and resolves the path inside that folder.
 * The type then decides the way: the root, folders, packages and caches are described from the
 * file system, while dataset types open the workspace found in the path and go to
 * WorkspaceDescriber. Both ways rely on FileSharePath, which sets a full path only for what stays
 * within the share.
 */
#include "datastores/catalog/folder_catalog.h"

#include "datastores/catalog/workspace_describer.h"
#include "module/item_types.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_scan.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr ServerLogger kDescribeLog{"FolderCatalog.Describe"};

// Slashes at the ends are trimmed first, so "/shares/maps/" gives "maps" and not an empty last
// part; "/" gives an empty string.
std::string LastComponent(std::string_view path) {
  const std::vector<std::string> parts = Split(Trim(path, "/"), '/');
  return parts.empty() ? std::string() : parts.back();
}

// Returns a pointer into the table itself, so it is good only as long as the table is; null means
// no such key.
template <class Table>
const std::string_view* Lookup(const Table& table, std::string_view key) {
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

// Describes the file-system side: the root, a folder, or one package or cache.
class FSObjectDescriber {
 public:
  // Keeps references only, so the messages, info and path must outlive the describer.
  FSObjectDescriber(const ServerMsgMgr& messages, const FileShareItemInfo& info, const FileSharePath& path)
      : messages_(messages), info_(info), path_(path) {}

  HRESULT DescribeDatastoreRoot(JsonObject& json) {
    if (!path_.full_path.IsDirectory()) {
      return Missing("datastore - root folder not found", "ERROR: object not found in data store.");
    }
    // The root is named after the data store item, not after the folder on disk, and it alone
    // carries the data store's ID here.
    DatastoreObject root{.name = info_.name, .type = "datastore", .path = path_.path, .datastore_id = info_.id};
    Scan(root);
    json = root.ToJson();
    return S_OK;
  }

  HRESULT DescribeFolder(JsonObject& json) {
    // A path that FileSharePath turned down has no full path and ends here with the same answer as
    // a missing folder.
    if (!path_.IsInside() || !path_.full_path.IsDirectory()) {
      return Missing("path - folder not found", "ERROR: folder not found in data store.");
    }
    DatastoreObject folder{.name = path_.full_path.FileName(), .type = "folder", .path = path_.path};
    Scan(folder);
    json = folder.ToJson();
    return S_OK;
  }

  HRESULT DescribeFile(JsonObject& json) {
    const std::string extension = path_.full_path.Extension();
    // A cache is a folder on disk, described like a file; either must be there.
    const bool is_cache_folder = CacheItemTypesByExtension.contains(extension);
    const bool exists =
        path_.IsInside() && (is_cache_folder ? path_.full_path.IsDirectory() : path_.full_path.IsFile());
    if (!exists) return Missing("path - file not found", "ERROR: file not found in data store.");
    // The extension decides what the file is; the caller's type is only compared with it.
    const std::string_view* type = Lookup(ItemTypesByExtension, extension);
    if (!type) {
      messages_.AddError(Message::kInvalidValue, "type - type is not recognized");
      return Fail(E_FAIL, "Unable to describe object in data store: not a recognized object type.");
    }
    // Case is ignored in the comparison, but the answer carries the table's spelling of the type.
    if (!EqualsNoCase(*type, path_.type)) {
      messages_.AddError(Message::kInvalidValue, "type - type is invalid for file");
      return Fail(E_FAIL, "Unable to describe file in data store: type invalid for file.");
    }
    bool elevation = false;
    if (const HRESULT hr = IsElevation(*type, elevation); FAILED(hr)) {
      ServerLogger("FSObjectDescriber::DescribeFile").Error("Failed when checking service is type Elevation");
      return hr;
    }
    json = DatastoreObject{.name = path_.full_path.FileName(),
                           .type = std::string(*type),
                           .path = path_.path,
                           .is_elevation = elevation}
               .ToJson();
    return S_OK;
  }

 private:
  // Gives the user the message and the thread the error description, two different texts for one
  // failure.
  HRESULT Missing(std::string_view argument, std::string_view description) const {
    messages_.AddError(Message::kInvalidValue, argument);
    return Fail(E_FAIL, "{}", description);
  }

  void Scan(DatastoreObject& parent) const {
    // A failed scan does not fail the describe: the parent is still written, with the children
    // gathered up to then.
    IgnoreFailure(ScanFolder(path_.full_path, [&](const ScannedEntry& entry) {
      // The extension is looked up before the kind of entry, because a cache is a folder on disk
      // and would otherwise be listed as a plain one.
      const std::string_view* type = Lookup(CacheItemTypesByExtension, entry.full_path.Extension());
      if (!type) type = Lookup(ItemTypesByScanType, entry.kind);
      // Entries of no known type are left out of the listing without a message.
      if (!type) return;
      // Hides folders such as ".cache"; files with a leading dot are not affected.
      if (*type == "folder" && entry.name.starts_with('.')) return;
      if (!entry.full_path.StaysWithin(path_.root)) return;  // A link to what lies outside the share.
      parent.children.push_back({.name = entry.name,
                                 .type = std::string(*type),
                                 .path = path_.ToRelativePath(entry.full_path),
                                 .last_modified = entry.modified,
                                 .file_size = entry.size});
    }));
  }

  HRESULT IsElevation(std::string_view type, bool& elevation) const {
    elevation = false;
    // Other types are never elevation caches, and their describe does not depend on a root.json.
    if (!EqualsNoCase(type, "cacheDataset")) return S_OK;
    const ServerLogger log("FSObjectDescriber::IsElevation", {.error = LogCode(100)});
    JsonObject root;
    FileSystemPath file;
    // For a cache dataset root.json is required: when it is missing, unreadable or empty, the
    // describe fails instead of reporting an ordinary cache.
    if (FAILED(path_.full_path.DescendantInside("root.json", file)) || FAILED(JsonObject::ReadFile(file, root))) {
      log.Error("Unable to retrieve root.json from .tiles");
      return E_FAIL;
    }
    if (root.IsEmpty()) {
      log.Error("root.json is empty.");
      return E_FAIL;
    }
    // A root.json without "cacheType" is valid and means that the cache is not an elevation cache.
    if (root.Has("cacheType")) {
      const std::optional<std::string> cache_type = root["cacheType"].AsString();
      if (!cache_type) return Fail(E_FAIL, "The cacheType of root.json is not text.");
      elevation = EqualsNoCase(*cache_type, "Elevation");
    }
    return S_OK;
  }

  const ServerMsgMgr& messages_;
  const FileShareItemInfo& info_;
  const FileSharePath& path_;
};

}  // namespace

// Resolves the path one segment at a time in a local variable and sets `full_path` only at the
// end. "/a//b" leads to "a/b" below the share, whereas "/a/../b" stops at ".." and leaves
// `full_path` empty, which the callers must check before they use it.
FileSharePath::FileSharePath(const FileSystemPath& share_folder, std::string_view data_store_path,
                             std::string_view describe_type)
    : root(share_folder), path(Trim(data_store_path)), type(describe_type) {
  is_root = path == "/";
  if (is_root) {
    full_path = share_folder;
    return;
  }
  FileSystemPath resolved = share_folder;
  for (const std::string& segment : Split(path, '/')) {
    // The leading slash yields an empty first segment, which is no error.
    if (segment.empty()) continue;
    // Only plain names: "..", "." and backslashes would reach past the share.
    if (!FileSystemPath::IsPlainName(segment) || Contains(segment, "\\") || FAILED(resolved.Child(segment, resolved))) {
      // The rejected segment is not reported here; clearing keeps its error description from
      // lingering on the thread, where the caller sets its own.
      ClearErrorInfo();
      return;
    }
  }
  // A symbolic link in the share leads nowhere when its target lies outside.
  if (resolved.StaysWithin(share_folder)) full_path = resolved;
}

// Cuts off as many characters as the root has, without comparing them, so `full` must lie below
// the root; Scan tests that first. With the root "/data/share", 11 characters,
// "/data/share/roads/a.zip" gives "/roads/a.zip"; the root itself gives an empty string.
std::string FileSharePath::ToRelativePath(const FileSystemPath& full) const {
  const std::string& text = full.Text();
  const std::string relative = text.size() > root.Text().size() ? text.substr(root.Text().size()) : "";
  return ReplaceAll(relative, "\\", "/");
}

// Fills `info` step by step while it checks, so after a failure it may be partly filled and must
// not be used.
HRESULT FolderCatalog::ReadFileShareItem(const DataStoreItem& item, FileShareItemInfo& info) {
  if (item.json.IsEmpty()) return E_FAIL;
  // Replaces the whole struct, so nothing from an earlier read is left in it.
  info = {.id = item.Id(), .data_store_path = item.Path(), .name = LastComponent(item.Path())};
  const JsonObject details = item.Info();
  if (details.IsEmpty()) return E_FAIL;
  const std::string connection_type = details["dataStoreConnectionType"].Text();
  if (connection_type.empty()) return E_FAIL;
  if (EqualsNoCase(connection_type, "shared")) {
    info.connection_type = DataStoreConnectionType::kShared;
  } else if (EqualsNoCase(connection_type, "replicated")) {
    info.connection_type = DataStoreConnectionType::kReplicated;
  } else if (EqualsNoCase(connection_type, "serverOnly")) {
    info.connection_type = DataStoreConnectionType::kServerOnly;
  } else {
    // An unknown connection type is an error, not a default, as the type decides below whether a
    // replica path is required.
    return Fail(E_FAIL, "Data store item for file share has a data store connection type that's not recognized: {}.",
                connection_type);
  }
  const std::string path = details["path"].Text();
  if (path.empty()) return Fail(E_FAIL, "Data store item for file share doesn't have a file system path.");
  info.folder = FileSystemPath(path);
  if (!info.folder.IsDirectory()) {
    return Fail(E_FAIL, "Data store item's file system path points to a folder that can't be found: {}.", path);
  }
  if (info.connection_type == DataStoreConnectionType::kReplicated) {
    info.replica_location = details["replicaPath"].Text();
    // Only replicated shares need a replica path; for the other two the field stays unset.
    if (info.replica_location.empty()) return E_FAIL;
  }
  // Tested apart from the ID, so that an item without any portal properties gets its own
  // description.
  if (!item.json.Has("portalProperties")) return Fail(E_FAIL, "Data store item doesn't have portal properties.");
  info.portal_item_id = item.PortalItemId();
  if (info.portal_item_id.empty()) return Fail(E_FAIL, "Data store item doesn't have a portal item ID.");
  return S_OK;
}

// Finds the workspace by text alone, without looking at the disk. "/data/share/city.gdb/fds/roads"
// is cut after the marker to "/data/share/city.gdb", which drops the dataset's part of the path.
HRESULT FolderCatalog::GetWorkspacePath(const FileSharePath& path, FileSystemPath& workspace) {
  const std::string full = path.full_path.Text();
  for (const std::string_view marker : {".gdb", ".geodatabase"}) {
    if (const size_t at = full.find(marker); at != std::string::npos && !path.full_path.IsEmpty()) {
      workspace = FileSystemPath(full.substr(0, at + marker.size()));
      return S_OK;
    }
  }
  // For shapefiles the workspace is the folder that holds them: "/data/share/parks/trees.shp"
  // gives "/data/share/parks".
  if (full.find(".shp") != std::string::npos) {
    workspace = path.full_path.Parent();
    return S_OK;
  }
  return Fail(E_FAIL, "Could not find workspace to connect to.");
}

HRESULT FolderCatalog::GetWorkspaceFromItem(const FileSharePath& path, WorkspacePtr& workspace) const {
  ServerLogger("FolderCatalog::GetWorkspaceFromItem").Detail("Establishing connection to workspace from file.");
  FileSystemPath folder;
  RETURN_IF_FAILED(GetWorkspacePath(path, folder));
  // GetWorkspacePath returns a path ending in one of the two markers or a shapefile's folder, so
  // what has neither extension is opened as a shapefile workspace.
  const WorkspaceKind kind = folder.HasExtension(".gdb")           ? WorkspaceKind::kFileGeodatabase
                             : folder.HasExtension(".geodatabase") ? WorkspaceKind::kMobileGeodatabase
                                                                   : WorkspaceKind::kShapefile;
  // Describing only reads, so no write access is asked for.
  return Workspace::Open(kind, folder, workspace, WorkspaceAccess::kReadOnly);
}

HRESULT FolderCatalog::Describe(std::string_view path, std::string_view type, const JsonObject* options,
                                std::string& text) {
  // The arguments are checked before the item is read, so a malformed request costs no access to
  // the share.
  if (path.empty()) return Refuse("path - parameter is empty.");
  if (!path.starts_with('/')) return Refuse("path - parameter doesn't start with '/'");
  if (type.empty()) return Refuse("type - parameter is empty.");

  FileShareItemInfo info;
  if (const HRESULT hr = ReadFileShareItem(item_, info); FAILED(hr)) {
    kDescribeLog.Error("Failed reading data store item for the file share.");
    return hr;
  }
  if (!info.folder.IsDirectory()) return Fail(E_FAIL, "Data store path not found on the server.");

  const FileSharePath share_path(info.folder, path, type);
  const bool type_is_root = EqualsNoCase(type, "datastore");
  // The root path and the type "datastore" must come together. Once both checks have passed,
  // `type_is_root` and `share_path.is_root` are equal.
  if (share_path.is_root && !type_is_root) {
    return Refuse("- describe path is at root. Input type should be datastore.");
  }
  if (!share_path.is_root && type_is_root) {
    return Refuse("- describe path is not at root, but requested describe item type is datastore.");
  }

  // The options play no part on this side; only WorkspaceDescriber is given them.
  if (FolderCatalogItemTypes.contains(type)) {
    FSObjectDescriber describer(messages_, info, share_path);
    JsonObject json;
    // What is neither the root nor a folder is taken for a package or cache, and DescribeFile
    // checks the type against the extension.
    const HRESULT hr = type_is_root || share_path.is_root ? describer.DescribeDatastoreRoot(json)
                       : EqualsNoCase(type, "folder")     ? describer.DescribeFolder(json)
                                                          : describer.DescribeFile(json);
    RETURN_IF_FAILED(hr);
    text = json.ToString();
    return S_OK;
  }
  // A type in neither set is refused before any workspace is opened.
  if (!DescribableDatasetTypes.contains(type)) return Refuse("type - unrecognized");

  // Only containment is tested, not whether a file exists: in "/city.gdb/fds/roads" the last two
  // parts name datasets, not files.
  if (!share_path.IsInside()) {
    messages_.AddError(Message::kInvalidValue, "path - file not found");
    return Fail(E_FAIL, "ERROR: file not found in data store.");
  }
  WorkspacePtr workspace;
  if (FAILED(GetWorkspaceFromItem(share_path, workspace))) {
    kDescribeLog.Error("Failed to get workspace for datastore object.");
    // The cause is reduced to E_FAIL for the caller.
    return E_FAIL;
  }
  // The describer gets the workspace by reference; the pointer above keeps it open until the text
  // is written.
  WorkspaceDescriber describer(messages_, *workspace, datastore_id_, share_path.path, std::string(type), options);
  if (FAILED(describer.Describe(text))) return E_FAIL;
  return S_OK;
}

}  // namespace zandrel
