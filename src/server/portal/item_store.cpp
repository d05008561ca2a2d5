/*
 * Keeps portal items and folders as JSON records, and each item's files in a folder on disk named
 * by its ID. An item's record is written through Put, which Update calls inside a transaction
 * after reading and changing the item. A failed item leaves a short record of another kind, which
 * GetRemoved reads once the item is gone. The store's methods check no rights: CheckMayRead and
 * CheckMayChange judge an item already read, and the caller has to ask them.
 */
#include "server/portal/item_store.h"

#include <algorithm>

#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kItem = "item";
constexpr std::string_view kFolder = "portal folder";
constexpr std::string_view kRemovedItem = "removed item";
constexpr auto kRemovedItemRetention = std::chrono::days(7);

}  // namespace

// No "modified" is set, since Put stamps it at each store. The null "ownerFolder" is the root, as
// FindFolder gives it.
JsonObject ItemStore::NewItem(std::string_view owner, std::string_view title, std::string_view type, std::string id) {
  return {{"id", id.empty() ? NewRecordId() : std::move(id)},
          {"owner", owner},
          {"ownerFolder", nullptr},
          {"title", title},
          {"type", type},
          {"typeKeywords", JsonArray()},
          {"tags", JsonArray()},
          {"access", "private"},
          {"name", nullptr},
          {"created", UtcNow()}};
}

HRESULT ItemStore::Get(std::string_view id, JsonObject& item) { return records_.Get(kItem, id, item); }

HRESULT ItemStore::List(std::vector<JsonObject>& items) { return records_.List(kItem, items); }

HRESULT ItemStore::Put(JsonObject item) {
  const std::string id = item["id"].Text();
  // The ID becomes the record's key and the name of the item's folder, so it is checked before
  // anything is stored.
  RETURN_IF_FAILED(CheckName("portal item", id));
  item.Set("modified", UtcNow());
  return records_.Put(kItem, id, item);
}

HRESULT ItemStore::Update(std::string_view id, const std::function<HRESULT(JsonObject& item)>& change) {
  return records_.Transaction([&] {
    JsonObject item;
    RETURN_IF_FAILED(Get(id, item));
    // A failing change returns before Put, so the stored item stays as it was. Put takes the key
    // from the changed item, so a change must leave "id" alone.
    RETURN_IF_FAILED(change(item));
    return Put(item);
  });
}

HRESULT ItemStore::Delete(const JsonObject& item) {
  RETURN_IF_FAILED(records_.Erase(kItem, item["id"].Text()));
  return Folder(item).DeleteTree();
}

HRESULT ItemStore::DeleteFailed(const JsonObject& item, std::string_view message) {
  const int64_t now = UtcNow();
  // Old records are cleared whenever another item fails: one removed eight days ago goes, one of
  // six days stays.
  RETURN_IF_FAILED(records_.EraseBelow(kRemovedItem, "removed",
                                       now - std::chrono::duration_cast<Duration>(kRemovedItemRetention).count()));
  // Stored before the item is deleted, so that whoever asks for its status finds the item or this
  // record.
  RETURN_IF_FAILED(
      records_.Put(kRemovedItem, item["id"].Text(),
                   {{"owner", item["owner"]}, {"status", "failed"}, {"statusMessage", message}, {"removed", now}}));
  // The failed publisher may have deleted the item with its service already.
  if (!records_.Has(kItem, item["id"].Text())) return S_OK;
  return Delete(item);
}

HRESULT ItemStore::GetRemoved(std::string_view id, JsonObject& removed) {
  RETURN_IF_FAILED(records_.Get(kRemovedItem, id, removed));
  removed.Remove("removed");
  return S_OK;
}

JsonObject ItemStore::Describe(const JsonObject& item) const {
  JsonObject description = item.Clone();
  description.Remove("service");
  description.Set("size", DataFile(item).FileSize());
  description.Set("url", nullptr);
  // The original is asked, because the copy has lost "service" above.
  if (item.Has("service")) description.Set("url", site_.Url(kRestPath) + "/services/" + item["service"].Text());
  return description;
}

HRESULT ItemStore::CreateFolder(std::string_view owner, std::string_view title, JsonObject& folder) {
  folder = {{"id", NewRecordId()}, {"title", title}, {"owner", owner}};
  // The key is owner and title, such as "ann/Maps", not the ID, which is why FindFolder has to
  // search the list.
  return records_.Insert(kFolder, fmt::format("{}/{}", owner, title), folder);
}

HRESULT ItemStore::ListFolders(std::string_view owner, JsonArray& folders) {
  std::vector<JsonObject> all;
  RETURN_IF_FAILED(records_.List(kFolder, all));
  for (const JsonObject& folder : all) {
    if (EqualsNoCase(folder["owner"].Text(), owner)) folders.Add(folder);
  }
  return S_OK;
}

HRESULT ItemStore::FindFolder(std::string_view owner, std::string_view id, JsonValue& owner_folder) {
  owner_folder = nullptr;
  if (id.empty() || id == "/") return S_OK;
  JsonArray folders;
  RETURN_IF_FAILED(ListFolders(owner, folders));
  for (const JsonValue& folder : folders) {
    // Gives the ID as it is stored, not as the caller spelled it.
    if (EqualsNoCase(folder["id"].Text(), id)) owner_folder = folder["id"];
  }
  return owner_folder.IsNull() ? Fail(E_FILENOTFOUND, "User '{}' has no folder '{}'.", owner, id) : S_OK;
}

HRESULT CheckMayRead(const JsonObject& item, const Caller& caller) {
  const std::string access = item["access"].Text();
  if (access == "org" || access == "public") return caller.RequireSignedIn();
  for (const JsonValue& group : item["groups"].Elements()) {
    if (std::ranges::find(caller.groups, group.Text()) != caller.groups.end()) return S_OK;
  }
  return caller.RequireRightsOf(item["owner"].Text());
}

HRESULT CheckMayChange(const JsonObject& item, const Caller& caller) {
  return caller.RequireRightsOf(item["owner"].Text());
}

}  // namespace zandrel::server
