/*
 * Turns a connection string or file path as the publisher sees it into the one the server is to
 * use. An Init method must come first: it loads the server's registered stores into the
 * process-wide DataStoreHelper and only then sets the mode, and lookups fail while the mode is
 * kNone. A lookup goes by kind to the database, OLE DB or path branch, which matches the text
 * against that shared helper; the path branch asks the mapping's manifest before it. The outcome
 * is in the HRESULT: S_OK with new text, S_FALSE to leave the connection alone, or a failure.
 */
#include "platform/client/admin/swizzle_helper.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

constexpr std::string_view kFolderType = "folder";
constexpr std::string_view kDatabaseType = "egdb";
constexpr std::string_view kReplicated = "replicated";

// `type` is optional throughout the class, so it is written only through this null check.
void SetType(SwizzleHelper::DataStoreConnType* type, SwizzleHelper::DataStoreConnType value) {
  if (type) *type = value;
}

// The path that a file-based connection names.
std::string PathOfConnection(std::string_view text) {
  PropertySet properties;
  // Text without '=' is taken as the path itself and is not parsed. A parse failure is an expected
  // outcome here, so the error info is cleared and the text comes back unchanged.
  if (text.find('=') == std::string_view::npos || FAILED(ParseConnectString(text, properties))) {
    ClearErrorInfo();
    return std::string(text);
  }
  // The first property present wins, even if its value is empty: "DATABASE=/data/roads.gdb" gives
  // "/data/roads.gdb".
  for (const std::string_view name : {ConnectionProperty::kDatabase, std::string_view("DB_CONNECTION_PROPERTIES")}) {
    if (properties.Has(name)) return properties[name].Text();
  }
  return std::string(text);
}

// `path` below `from`, moved below `to`.
FileSystemPath Rebase(const FileSystemPath& path, const FileSystemPath& from, const FileSystemPath& to) {
  // Only lengths are compared, so the caller must already know that `path` lies in `from`. With
  // `path` "/data/gis/a/b.gdb", `from` "/data/gis" and `to` "/srv/gis", the rest is "/a/b.gdb",
  // loses its leading slash and gives "/srv/gis/a/b.gdb".
  const std::string inner = path.Absolute().Text();
  const std::string outer = from.Absolute().Text();
  std::string rest = inner.size() > outer.size() ? inner.substr(outer.size()) : "";
  while (rest.starts_with('/')) rest.erase(0, 1);
  // An empty rest means that `path` is `from` itself, which maps to `to` with nothing appended.
  return rest.empty() ? to : to / rest;
}

}  // namespace

// Sorts the listed items into databases and folders by their "type", ignoring case. Items of other
// types are dropped, and so are those with no connection string or path on the server's side,
// since nothing could be pointed at them.
HRESULT LoadRegisteredDataStores(const ServerAdmin& admin) {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(admin.ListDataStoreItems("/", items));
  std::vector<RegisteredDataStore> databases;
  std::vector<RegisteredDataStore> folders;
  for (const DataStoreItem& item : items) {
    const JsonObject info = item.Info();
    RegisteredDataStore store{.id = item.Id(),
                              .replicated = EqualsNoCase(info["dataStoreConnectionType"].Text(), kReplicated)};
    const std::string type = item.json["type"].Text();
    if (EqualsNoCase(type, kDatabaseType) && !item.ConnectionString().empty()) {
      store.connection_string = item.ConnectionString();
      store.client_connection_string = info["clientConnectionString"].Text();
      databases.push_back(std::move(store));
    } else if (EqualsNoCase(type, kFolderType) && !info["path"].Text().empty()) {
      store.path = info["path"].Text();
      store.client_path = info["clientPath"].Text();
      folders.push_back(std::move(store));
    }
  }
  // The shared helper is touched only after the listing has succeeded, so a failed call leaves its
  // stores as they were.
  DataStoreHelper::Get().SetDataStores(std::move(databases), std::move(folders));
  return S_OK;
}

// Mode and mapping change only once the stores are loaded, so a failed call keeps the earlier
// state. The mapping is held as a plain pointer and must outlive the lookups; with null, no path
// is matched to an extracted copy.
HRESULT SwizzleHelper::InitForPublishing(const ServerAdmin& admin, ISDMapping* mapping) {
  if (!admin.Connection().IsOpen()) return Fail(E_UNEXPECTED, "The swizzle helper has no server.");
  RETURN_IF_FAILED(LoadRegisteredDataStores(admin));
  mapping_ = mapping;
  mode_ = Mode::kPublishing;
  return S_OK;
}

HRESULT SwizzleHelper::InitForExternalizing(const ServerAdmin& admin) {
  if (!admin.Connection().IsOpen()) return Fail(E_UNEXPECTED, "The swizzle helper has no server.");
  RETURN_IF_FAILED(LoadRegisteredDataStores(admin));
  // Drops the mapping of an earlier publishing run, so the helper no longer refers to it.
  mapping_ = nullptr;
  mode_ = Mode::kExternalizing;
  return S_OK;
}

HRESULT SwizzleHelper::GetSwizzledConnString(std::string_view text, ConnStringKind kind, std::string& swizzled,
                                             DataStoreConnType* type) const {
  // Both outputs are reset before any check, so an early return leaves empty text and kNone rather
  // than the values of a previous call.
  swizzled.clear();
  SetType(type, DataStoreConnType::kNone);
  if (mode_ == Mode::kNone) return Fail(E_UNEXPECTED, "The swizzle helper is not initialised.");
  if (text.empty()) return S_FALSE;
  switch (kind) {
    case ConnStringKind::kConnectionString:
      return SwizzleDatabase(text, swizzled, type);
    case ConnStringKind::kOleDb:
      return SwizzleOleDb(text, swizzled, type);
    case ConnStringKind::kFilePath:
      return SwizzlePath(text, swizzled, type);
  }
  // Reached only by a number cast to the enum that is none of its three values.
  return Fail(E_INVALIDARG, "There is no kind {} of connection string.", static_cast<int>(kind));
}

HRESULT SwizzleHelper::GetSwizzledConnString(std::string_view text, std::string_view factory_type,
                                             std::string& swizzled, DataStoreConnType* type) const {
  if (EqualsNoCase(factory_type, "GVX"))
    return GetSwizzledConnString(text, ConnStringKind::kConnectionString, swizzled, type);
  if (EqualsNoCase(factory_type, "OLE Database"))
    return GetSwizzledConnString(text, ConnStringKind::kOleDb, swizzled, type);
  // Every other factory type, an empty one included, is treated as file-based and reduced to its
  // path first.
  return GetSwizzledConnString(PathOfConnection(text), ConnStringKind::kFilePath, swizzled, type);
}

bool SwizzleHelper::IsFileShare(std::string_view factory_type) {
  return !factory_type.empty() && !EqualsNoCase(factory_type, "GVX") && !EqualsNoCase(factory_type, "OLE Database");
}

HRESULT SwizzleHelper::GetReplicatedStores(std::vector<RegisteredDataStore>& databases,
                                           std::vector<RegisteredDataStore>& folders) const {
  if (mode_ == Mode::kNone) return Fail(E_UNEXPECTED, "The swizzle helper is not initialised.");
  DataStoreHelper::Get().GetReplicatedStores(databases, folders);
  return S_OK;
}

// Externalizing matches by the server's connection string alone and always gives a data-store ID.
// Publishing picks one way to find the store and, depending on the shared helper, gives its ID or
// the server's connection string.
HRESULT SwizzleHelper::SwizzleDatabase(std::string_view text, std::string& swizzled, DataStoreConnType* type) const {
  // Text that already names a store by ID needs no lookup.
  if (IsDSIDConnectionString(text)) return S_FALSE;
  const DataStoreHelper& stores = DataStoreHelper::Get();
  DataStoreMatch match;
  if (mode_ == Mode::kExternalizing) {
    match = stores.MatchServerConnectionString(text);
    if (!match.found) return S_FALSE;
    swizzled = DataStoreIdConnectionString(match.id);
    SetType(type, DataStoreConnType::kDataStoreId);
    return S_OK;
  }
  // The order sets the precedence: a bulk store ID overrides the matching of `text` altogether,
  // and the choice between server and publisher strings counts only without one.
  if (!bulk_store_id_.empty()) {
    match = stores.FindDatabaseById(bulk_store_id_);
  } else if (use_server_connection_string_) {
    match = stores.MatchServerConnectionString(text);
  } else {
    match = stores.FindDataStore(WorkspaceLocation{.connection_string = std::string(text)});
  }
  if (!match.found) return S_FALSE;
  if (stores.UseDSIDConnStrings()) {
    swizzled = DataStoreIdConnectionString(match.id);
    SetType(type, DataStoreConnType::kDataStoreId);
  } else {
    swizzled = match.server;
    SetType(type, DataStoreConnType::kShared);
  }
  // A store that publisher and server reach by the same string needs no change. `swizzled` and
  // `type` are filled by then, so callers must go by the result code.
  return swizzled == text ? S_FALSE : S_OK;
}

HRESULT SwizzleHelper::SwizzleOleDb(std::string_view text, std::string& swizzled, DataStoreConnType* type) const {
  if (mode_ != Mode::kPublishing) return S_FALSE;
  const DataStoreMatch match = DataStoreHelper::Get().MatchDatabaseText(text);
  // The comparison ignores case, so a string that differs from the server's only in case stays as
  // it is.
  if (!match.found || match.server.empty() || EqualsNoCase(match.server, text)) return S_FALSE;
  swizzled = match.server;
  SetType(type, DataStoreConnType::kShared);
  return S_OK;
}

HRESULT SwizzleHelper::SwizzlePath(std::string_view text, std::string& swizzled, DataStoreConnType* type) const {
  if (mode_ != Mode::kPublishing) return S_FALSE;
  const FileSystemPath path(text);
  // The extracted copy goes before registered folders: data that is both in the package and below
  // a registered folder points at the copy.
  if (const FileSystemPath copy = InPackageCopy(text); !copy.IsEmpty()) {
    swizzled = copy.Text();
    SetType(type, DataStoreConnType::kInPackage);
    return S_OK;
  }
  const DataStoreMatch match = DataStoreHelper::Get().MatchFolder(path);
  // A folder with the same path on both sides needs no rebasing.
  if (!match.found || FileSystemPath(match.client) == FileSystemPath(match.server)) return S_FALSE;
  swizzled = Rebase(path, match.client, match.server).Text();
  SetType(type, DataStoreConnType::kShared);
  return S_OK;
}

FileSystemPath SwizzleHelper::InPackageCopy(std::string_view catalog_path) const {
  if (!mapping_) return {};
  const FileSystemPath path(catalog_path);
  const ServiceManifest& manifest = mapping_->Manifest();
  // An element counts only when it has both a place in the package and a source path. Paths are
  // compared in absolute form, so a relative spelling can still match.
  const auto copied = [&](const DataElement& element) {
    return !element.relative_path.empty() && !element.catalog_path.empty() &&
           FileSystemPath(element.catalog_path).Absolute() == path.Absolute();
  };
  // Databases are searched before files, and files before folders; the first match decides.
  for (const DatabaseElement& element : manifest.databases) {
    if (copied(element)) return mapping_->MappedPath(element.relative_path);
  }
  for (const std::vector<FileElement>* list : {&manifest.files, &manifest.folders}) {
    for (const FileElement& element : *list) {
      if (copied(element)) return mapping_->MappedPath(element.relative_path);
    }
  }
  return {};
}

}  // namespace zandrel
