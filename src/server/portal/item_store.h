#pragma once

#include "server/http/request.h"
#include "server/state/record_store.h"
#include "server/state/server_site.h"

namespace zandrel::server {

// The portal's items and folders. An item is its JSON description. That of a service holds "service", the service's
// path below rest/services, because its URL changes with the port.
class ItemStore {
 public:
  ItemStore(const ServerSite& site, RecordStore& records) : site_(site), records_(records) {}

  // An item that is not stored yet. Without `id` it gets a new one.
  static JsonObject NewItem(std::string_view owner, std::string_view title, std::string_view type, std::string id = {});

  HRESULT Get(std::string_view id, JsonObject& item);
  HRESULT List(std::vector<JsonObject>& items);
  HRESULT Put(JsonObject item);
  // Reads, changes and stores an item as one step.
  HRESULT Update(std::string_view id, const std::function<HRESULT(JsonObject& item)>& change);
  HRESULT Delete(const JsonObject& item);
  // Deletes an item whose making failed, and keeps for a week its owner and why it failed, so that whoever waits for
  // the item learns it from its status.
  HRESULT DeleteFailed(const JsonObject& item, std::string_view message);
  // {"owner", "status": "failed", "statusMessage"} of an item that `DeleteFailed` deleted.
  HRESULT GetRemoved(std::string_view id, JsonObject& removed);

  // The item as callers see it.
  JsonObject Describe(const JsonObject& item) const;

  FileSystemPath DataFile(const JsonObject& item) const { return Folder(item) / "data"; }
  FileSystemPath InfoFolder(const JsonObject& item) const { return Folder(item) / "info"; }
  FileSystemPath ResourcesFolder(const JsonObject& item) const { return Folder(item) / "resources"; }
  // The parts of data sent in pieces, while they wait to be joined.
  FileSystemPath PartsFolder(const JsonObject& item) const { return Folder(item) / "parts"; }

  // A folder is {"id", "title", "owner"}.
  HRESULT CreateFolder(std::string_view owner, std::string_view title, JsonObject& folder);
  HRESULT ListFolders(std::string_view owner, JsonArray& folders);
  // The "ownerFolder" of an item in one of `owner`'s folders: null for the root, which is an empty ID or "/".
  HRESULT FindFolder(std::string_view owner, std::string_view id, JsonValue& owner_folder);

 private:
  FileSystemPath Folder(const JsonObject& item) const { return site_.ItemsFolder() / item["id"].Text(); }

  const ServerSite& site_;
  RecordStore& records_;
};

// An item's owner and administrators may do both; other users may read one whose "access" is "org" or "public", and
// the members of a group that it is shared with may read it.
HRESULT CheckMayRead(const JsonObject& item, const Caller& caller);
HRESULT CheckMayChange(const JsonObject& item, const Caller& caller);

}  // namespace zandrel::server
