/*
 * Describes a registered database as JSON, whole or one dataset at a time, and lists the datasets
 * in it that bulk publishing may take. Both ways in read the options and then open the database
 * read-only into `workspace_`; only after that may datasets be listed or looked up, because the
 * lookup and the entry writer use that shared workspace without a check. A finished description
 * can also be uploaded to the portal as a resource of the store's item. The caller's text is set
 * only when each step, a requested upload included, has succeeded.
 */
#include "datastores/catalog/workspace_catalog.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/client/portal_client.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/dataset_support.h"

namespace zandrel {
namespace {

constexpr std::string_view kCacheResource = "datasetCache.json";

// The view returned refers to a string literal and never to the local `type`, which ends with the
// call. The comparison is exact, so "Folder" with a capital counts as unrecognized.
std::string_view ItemTypeName(const DataStoreItem& item) {
  const std::string type = item.json["type"].Text();
  for (const std::string_view known : {"datadir", "folder", "fgdb", "egdb", "dataset", "nosql"}) {
    if (type == known) return known;
  }
  return "Unrecognized DataSpace Item Type";
}

// "/stores/roads/" gives "roads": the outer slashes go first, as a trailing one would otherwise
// leave an empty last part. A path of slashes alone gives an empty string.
std::string LastComponent(std::string_view path) {
  const std::vector<std::string> parts = Split(Trim(path, "/"), '/');
  return parts.empty() ? std::string() : parts.back();
}

}  // namespace

// Dereferences `workspace_`, so GetWorkspaceFromItem must have succeeded before. The writer is
// made anew for each use and so starts from the options as last read.
DatasetEntryWriter WorkspaceCatalog::Writer() const {
  return {.workspace = *workspace_,
          .keywords = keywords_,
          .options = options_,
          .messages = messages_,
          .datastore_id = datastore_id_};
}

HRESULT WorkspaceCatalog::Describe(std::string_view path, std::string_view type, const JsonObject* options,
                                   std::string& text) {
  const ServerLogger log("WorkspaceCatalog::Describe");
  options_.Read(options);
  if (FAILED(GetWorkspaceFromItem())) {
    log.Error("Failed to get workspace from item.");
    return E_FAIL;
  }
  std::string result;
  if (FAILED(DescribeInternal(path, type, result))) {
    log.Error("Internal describe failed. ");
    return E_FAIL;
  }
  if (result.empty()) {
    log.Error("Result is empty.");
    return E_FAIL;
  }
  // A failed upload fails the whole call, and `text` is then left untouched although the
  // description itself was made.
  if (options_.update_item_cache && FAILED(UploadResultAsDSItemCache(result))) {
    log.Error("Failed to upload result as DS Item Cache");
    return E_FAIL;
  }
  text = std::move(result);
  return S_OK;
}

HRESULT WorkspaceCatalog::GetWorkspaceFromItem() {
  const ServerLogger log("WorkspaceCatalog::GetWorkspaceFromItem");
  log.Detail("Get gdb connection string from item.");
  // Only the item fetched by itself carries its connection string, decrypted.
  DataStoreItem item = item_;
  // An item that already brings its connection string saves the lookup. The lookup's result goes
  // into the local `item` and not into `item_`, so a later call without a string asks again.
  if (item.ConnectionString().empty()) {
    if (FAILED(PortalUtils::FindDataStoreItem(admin_, item_.Path(), item))) {
      log.Error("Failed to get item info.");
      return E_FAIL;
    }
  }
  const std::string connection = item.ConnectionString();
  if (connection.empty()) return Fail(E_FAIL, "The data store '{}' has no connection string.", item.Path());
  log.Detail("Establishing egdb connection with connection string.");
  if (const HRESULT hr = Workspace::OpenFromString(connection, workspace_, WorkspaceAccess::kReadOnly); FAILED(hr)) {
    log.Error("Failed to open workspace connection.");
    return hr;
  }
  return S_OK;
}

HRESULT WorkspaceCatalog::DescribeInternal(std::string_view path, std::string_view type, std::string& text) {
  const ServerLogger log("WorkspaceCatalog::DescribeInternal");
  // Only the exact text "/" selects the whole database. Any other path goes to FindDataset, which
  // refuses one that parses as the root.
  if (path == "/") {
    JsonArray children;
    if (FAILED(Writer().WriteTopLevel("/", options_.recursive, ServerLogger("WorkspaceCatalog::WriteWorskpaceDatasets"),
                                      children))) {
      log.Error("Failed to describe workspace.");
      return E_FAIL;
    }
    const JsonObject datastore{{"name", LastComponent(item_.Path())},
                               {"type", ItemTypeName(item_)},
                               {"path", "/"},
                               {"datastoreId", datastore_id_}};
    text = JsonObject{{"datastore", datastore}, {"children", children}}.ToString();
    return S_OK;
  }
  DatasetName name;
  std::string parent;
  if (FAILED(FindDataset(path, type, name, parent))) {
    log.Error("Failed to find dataset.");
    return E_FAIL;
  }
  JsonObject entry;
  if (FAILED(Writer().Write(name, parent, true, entry))) {
    log.Error("Failed to describe dataset");
    return E_FAIL;
  }
  text = entry.ToString();
  return S_OK;
}

// Matches on three things at once: the qualified name, the type code and the feature dataset, with
// names compared regardless of case. A dataset of the right name under the wrong parent is not
// found, and `name` and `parent` are set only on a match.
HRESULT WorkspaceCatalog::FindDataset(std::string_view path, std::string_view type, DatasetName& name,
                                      std::string& parent) {
  const ServerLogger log("WorkspaceCatalog.FindDataset");
  log.Detail("Finding dataset with path and type: {} {}.", path, type);
  int code = 0;
  if (const HRESULT hr = keywords_.ToCode(type, code); FAILED(hr)) {
    messages_.AddError(Message::kInvalidValue, "type");
    log.Error("Failed to convert dataset type to kelmDatasetType.");
    return hr;
  }
  const DatasetPathParts parts = DatasetPathParts::Parse(path);
  if (parts.is_root) return Fail(E_FAIL, "Invalid condition: FindDataset called with root path.");
  // The segment before the last names the feature dataset. "/Parks/Roads" has two segments, so
  // "Parks" is qualified and must match; "/Roads" has one and leaves the text empty, which then
  // matches only datasets that lie in no feature dataset.
  const std::string feature_dataset =
      parts.segments.size() > 1 ? workspace_->QualifyName(parts.segments[parts.segments.size() - 2]) : "";
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace_->GetDatasetNames(DatasetType::kAny, names));
  const std::string wanted = workspace_->QualifyName(parts.name);
  const auto match = std::ranges::find_if(names, [&](const DatasetName& each) {
    return EqualsNoCase(each.name, wanted) && static_cast<int>(each.type) == code &&
           EqualsNoCase(each.feature_dataset, feature_dataset);
  });
  if (match == names.end()) {
    messages_.AddError(Message::kInvalidValue, "path,type");
    log.Error("Failed to find dataset with path and type: {} {}.", path, type);
    return Fail(E_FAIL, "There is no dataset '{}' of the type {}.", path, type);
  }
  name = *match;
  parent = parts.parent;
  return S_OK;
}

HRESULT WorkspaceCatalog::UploadResultAsDSItemCache(const std::string& text) const {
  const ServerLogger log("WorkspaceCatalog::UploadResultAsDSItemCache");
  // The client uploads a file, not a text, so the result is first written to the scratch folder,
  // which is created if need be.
  const FileSystemPath file = scratch_folder_ / std::string(kCacheResource);
  if (FAILED(scratch_folder_.CreateDirectories()) || FAILED(file.Write(text))) {
    log.Error("Failed to convert string result to file.");
    return E_FAIL;
  }
  PortalClient portal;
  if (FAILED(portal.Initialize())) {
    log.Error("Failed to get portal connection.");
    return E_FAIL;
  }
  // The resource belongs to the store's portal item, whichever ID the store was asked for by.
  const std::string item_id = item_.PortalItemId().empty() ? datastore_id_ : item_.PortalItemId();
  std::string folder;
  if (FAILED(portal.GetPortalItemFolder(item_id, folder))) {
    log.Error("Failed to get item folder from portal");
    return E_FAIL;
  }
  const std::string url = portal.BuildUserItemUrl(folder, item_id);
  // The old resource goes before the new one of the same name is added. A first upload may find
  // nothing to remove, so the outcome is ignored and only the add decides.
  IgnoreFailure(portal.RemoveItemResource(url, "", std::string(kCacheResource)));
  if (FAILED(portal.AddItemResource(url, "", file))) {
    log.Error("Failed to upload item resouce file to portal.");
    return E_FAIL;
  }
  return S_OK;
}

// Appends to `datasets` without clearing it, and an error halfway leaves there what was added
// until then.
HRESULT WorkspaceCatalog::GetBulkPubDatasets(const JsonObject* options, std::vector<DatasetName>& datasets) {
  const ServerLogger log("WorkspaceCatalog::GetBulkPubDatasets");
  options_.Read(options);
  if (FAILED(GetWorkspaceFromItem())) {
    log.Error("Failed to get workspace from item.");
    return E_FAIL;
  }
  std::vector<DatasetName> names;
  if (FAILED(workspace_->GetDatasetNames(DatasetType::kAny, names))) {
    log.Error("Internal GetBulkPub failed.");
    return E_FAIL;
  }
  const ServerLogger added_log("WorkspaceCatalog::AddDatasets");
  // With 12 names the step is 2; with fewer than five it is 0 and is passed on as such.
  const size_t step = names.size() / 5;
  size_t index = 0;
  for (const DatasetName& name : names) {
    // A feature dataset is only a container. Its members come as names of their own with
    // `feature_dataset` filled, and the next check lets them through only when the options are
    // recursive.
    if (name.type == DatasetType::kFeatureDataset) continue;
    if (!name.feature_dataset.empty() && !options_.recursive) continue;
    if (options_.report_progress) ReportDescribeProgress(messages_, names.size(), step, index);
    ++index;
    bool admitted = true;
    std::string reason;
    if (options_.only_fs_datasets) {
      // A check that itself fails ends the whole listing, whereas a dataset that the check turns
      // down is logged with its reason and skipped.
      RETURN_IF_FAILED(PortalUtils::CheckDatasetSupportedByCvfs(*workspace_, name, admitted, reason));
    }
    if (!admitted) {
      added_log.Log(LogLevel::kDetail, LogCode(23878), "dataset {} not added: {}.", name.name,
                    reason.empty() ? "unknown reason" : reason);
      continue;
    }
    datasets.push_back(name);
    added_log.Detail("dataset added: {}", name.name);
  }
  return S_OK;
}

}  // namespace zandrel
