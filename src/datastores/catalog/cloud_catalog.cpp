#include "datastores/catalog/cloud_catalog.h"

#include "module/item_types.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/data_stores.h"

namespace zandrel {
namespace {

constexpr ServerLogger kRootLog{"CloudCatalog::DescribeRoot"};
constexpr ServerLogger kFolderLog{"CloudCatalog.DescribeFolder"};
constexpr std::string_view kFileNotFound = "ERROR: file not found in data store.";

std::vector<std::string> NonEmptyParts(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::string& part : Split(text, separator)) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

std::string LastPathComponent(std::string_view text) {
  const size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

const std::string_view* CloudTypeOf(std::string_view extension) {
  const auto found = CloudItemTypesByExtension.find(extension);
  return found == CloudItemTypesByExtension.end() ? nullptr : &found->second;
}

}  // namespace

CloudPath CloudPath::Parse(std::string_view path, std::string_view type) {
  CloudPath parsed{.path = std::string(path), .type = std::string(type)};
  parsed.is_root = EqualsNoCase(path, "/");
  parsed.ends_with_slash = path.ends_with('/');
  const std::vector<std::string> parts = NonEmptyParts(path, '/');
  parsed.parent = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) parsed.parent += parts[i] + "/";
  if (!parts.empty()) parsed.name = parts.back();
  return parsed;
}

bool CloudPath::StaysInside() const {
  for (const std::string& part : NonEmptyParts(path, '/')) {
    if (!FileSystemPath::IsPlainName(part) || Contains(part, "\\")) return false;
  }
  return true;
}

std::string CloudExtension(std::string_view text) {
  if (!Contains(text, ".")) return "";
  const std::vector<std::string> parts = NonEmptyParts(text, '.');
  return parts.empty() ? "" : "." + parts.back();
}

bool IsCacheFolderName(std::string_view name) {
  std::string extension = CloudExtension(name);
  if (extension.ends_with('/')) extension.pop_back();
  return CacheFolderExtensions.contains(extension);
}

HRESULT CloudCatalog::Describe(std::string_view path, std::string_view type, const JsonObject*, std::string& text) {
  path_ = CloudPath::Parse(path, type);
  if (path.empty()) return Refuse("path - parameter is empty.");
  if (!path.starts_with('/')) return Refuse("path - parameter doesn't start with '/'");
  if (type.empty()) return Refuse("type - parameter is empty.");
  RETURN_IF_FAILED(ValidateType());

  store_.reset();
  RETURN_IF_FAILED(CloudStore::Open(item_, store_));
  JsonObject json;
  if (EqualsNoCase(type, "datastore") || path_.is_root) {
    RETURN_IF_FAILED(DescribeRoot(json));
  } else if (EqualsNoCase(type, "folder")) {
    RETURN_IF_FAILED(DescribeFolder(json));
  } else {
    RETURN_IF_FAILED(DescribeItem(json));
  }
  text = json.ToString();
  return S_OK;
}

HRESULT CloudCatalog::ValidateType() const {
  if (path_.is_root) {
    if (EqualsNoCase(path_.type, "datastore")) return S_OK;
    messages_.AddError(Message::kInvalidValue, "type - Path is root, then type must be datastore");
    return Fail(E_FAIL, "ERROR: Path is at root, but type is not datastore");
  }
  if (!CloudCatalogTypes.contains(path_.type)) return Refuse("type - unrecognized");
  const std::string extension = CloudExtension(path_.path);
  if (extension.empty() && EqualsNoCase(path_.type, "folder")) return S_OK;
  const std::string_view* type = CloudTypeOf(extension);
  if (type && EqualsNoCase(*type, path_.type)) return S_OK;
  return Refuse("Invalid type.");
}

HRESULT CloudCatalog::ListChildren(std::string_view folder, std::string_view path_prefix, JsonArray& children) const {
  const ServerLogger& log = path_.is_root ? kRootLog : kFolderLog;
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(store_->List(folder, entries));
  for (const CloudEntry& entry : entries) {
    std::string name = entry.name;
    if (name.ends_with('/')) name.pop_back();
    const bool is_cache = IsCacheFolderName(name);
    log.Detail("Working on: {}, {}", name, entry.is_folder ? "folder" : "file");
    log.Detail("Is gdal folder?: {}", entry.is_folder);
    log.Detail("Is extracted cache?: {}", is_cache);
    std::string type = "folder";
    if (!entry.is_folder || is_cache) {
      const std::string_view* found = CloudTypeOf(CloudExtension(name));
      if (!found) {
        log.Detail("Skipping (unsupported type): {}", name);
        continue;
      }
      type = std::string(*found);
      log.Detail("External child type: {}", type);
    }
    JsonObject child{
        {"name", LastPathComponent(name)}, {"type", type}, {"path", fmt::format("{}{}", path_prefix, name)}};
    if (entry.modified >= 0) child.Set("lastModified", entry.modified);
    if (entry.size >= 0) child.Set("fileSize", entry.size);
    log.Detail("Writing the child object");
    log.Detail("External child name: {}", LastPathComponent(name));
    children.Add(child);
  }
  return S_OK;
}

HRESULT CloudCatalog::DescribeRoot(JsonObject& json) const {
  kRootLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kRootLog.Tag());
  kRootLog.Detail("Writing root");
  JsonArray children;
  kRootLog.Detail("Getting the content");
  RETURN_IF_FAILED(ListChildren("/", "/", children));
  json = {{"name", LastPathComponent(item_.Path())},
          {"type", "datastore"},
          {"path", "/"},
          {"datastoreId", datastore_id_},
          {"children", children}};
  kRootLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kRootLog.Tag());
  return S_OK;
}

HRESULT CloudCatalog::DescribeFolder(JsonObject& json) const {
  kFolderLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kFolderLog.Tag());
  kFolderLog.Detail("Describing folder: {}", path_.path);
  bool exists = false;
  // A path that would leave the store names nothing in it.
  if (path_.StaysInside()) RETURN_IF_FAILED(store_->DirectoryExists(path_.path, exists));
  if (!exists) {
    messages_.AddError(Message::kInvalidValue, "path - invalid path to folder");
    return Fail(E_FAIL, "ERROR: folder not found in data store.");
  }
  kFolderLog.Detail("Moving to the folder");
  JsonArray children;
  kFolderLog.Detail("Getting the folder content");
  RETURN_IF_FAILED(ListChildren(path_.path, path_.path + "/", children));
  kFolderLog.Detail("Writing the response");
  json = {{"name", path_.name},
          {"type", "folder"},
          {"path", path_.path},
          {"datastoreId", datastore_id_},
          {"children", children}};
  kFolderLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kFolderLog.Tag());
  return S_OK;
}

HRESULT CloudCatalog::CheckItemExists() const {
  if (!path_.StaysInside()) {
    messages_.AddError(Message::kInvalidValue, "path - file not found");
    return Fail(E_FAIL, "{}", kFileNotFound);
  }
  bool exists = false;
  if (path_.parent.size() >= 2) {
    RETURN_IF_FAILED(store_->DirectoryExists(path_.parent, exists));
    if (!exists) {
      messages_.AddError(Message::kInvalidValue, "path - path to file not valid.");
      return Fail(E_FAIL, "{}", kFileNotFound);
    }
  }
  // An extracted cache is a folder, which must be there as much as a package file.
  if (IsCacheFolderName(path_.name)) {
    RETURN_IF_FAILED(store_->DirectoryExists(path_.path, exists));
  } else {
    RETURN_IF_FAILED(store_->FileExists(path_.path, exists));
  }
  if (!exists) {
    messages_.AddError(Message::kInvalidValue, "path - file not found");
    return Fail(E_FAIL, "{}", kFileNotFound);
  }
  return S_OK;
}

HRESULT CloudCatalog::GetItemType(std::string& type) const {
  const std::string_view* found = CloudTypeOf(CloudExtension(path_.name));
  if (!found) {
    messages_.AddError(Message::kInvalidValue, "type - type is not recognized");
    return Fail(E_FAIL, "Unable to describe object in data store: not a recognized object type.");
  }
  if (!EqualsNoCase(*found, path_.type)) {
    messages_.AddError(Message::kInvalidValue, "type - type is invalid for file");
    return Fail(E_FAIL, "Unable to describe file in data store: type invalid for file.");
  }
  type = std::string(*found);
  return S_OK;
}

HRESULT CloudCatalog::IsElevationCache(bool& elevation) const {
  elevation = false;
  if (!EqualsNoCase(path_.type, "cacheDataset")) return S_OK;
  JsonObject root;
  RETURN_IF_FAILED(PortalUtils::ReadCloudJsonFile(*store_, path_.path + "/root.json", root));
  if (root.Has("cacheType")) elevation = EqualsNoCase(root["cacheType"].Text(), "Elevation");
  return S_OK;
}

HRESULT CloudCatalog::DescribeItem(JsonObject& json) const {
  RETURN_IF_FAILED(CheckItemExists());
  std::string type;
  RETURN_IF_FAILED(GetItemType(type));
  json = {{"name", path_.name}, {"type", type}, {"path", path_.path}, {"datastoreId", datastore_id_}};
  bool elevation = false;
  RETURN_IF_FAILED(IsElevationCache(elevation));
  if (elevation) json.Set("cacheType", "Elevation");
  if (!IsCacheFolderName(path_.name)) {
    CloudEntry file;
    RETURN_IF_FAILED(store_->Stat(path_.path, file));
    if (file.modified >= 0) json.Set("lastModified", file.modified);
    if (file.size >= 0) json.Set("fileSize", file.size);
  }
  return S_OK;
}

}  // namespace zandrel
