#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http/rest_connection.h"

namespace zandrel {

struct FoundPortalItem {
  JsonObject item;         // With "id", "title", "url", "type" and "typeKeywords".
  bool permitted = false;  // Whether the user may change it.
};

struct ServiceReplacement {
  std::string target_item_id;
  std::string archive_name;  // What the target's old service will be called.
  std::string update_item_id;
  bool replace_item_info = false;
  bool create_new_item = false;
};

struct PortalGroup {
  std::string id;
  std::string title;
};

// Whom an item is shared with, beside its owner.
enum class AccessLevel : int { kOwner = 0, kOrganization = 2, kEveryone = 3 };

// What an item's update sets; texts left empty stay as they are, and so do the tags when there are none.
struct ItemUpdate {
  std::string title;
  std::string description;
  std::string snippet;
  std::string access_information;  // The credits.
  std::string license_info;        // The terms of use.
  std::vector<std::string> tags;
};

// The services that a portal lists, as one of its users sees them.
class SharingAdmin {
 public:
  SharingAdmin() = default;
  SharingAdmin(std::string_view portal_url, RestConnection rest);

  // `field` is "id" or "url", and `type` an item type such as "Map Service". Finding none is no failure.
  HRESULT SearchItem(std::string_view text, std::string_view field, std::string_view type,
                     std::optional<FoundPortalItem>& found) const;
  // `type` is "MapService", "SceneService" or "VectorTileService".
  HRESULT ServiceExists(std::string_view name, std::string_view type, bool& exists) const;
  // Whether the scene service at `url` is of a kind that can be replaced.
  HRESULT CheckSceneServiceType(std::string_view url, bool& supported) const;
  HRESULT GetUserGroups(std::string_view user, std::vector<PortalGroup>& groups) const;
  HRESULT GetOrganizationName(std::string& name) const;
  // The ID of `owner`'s folder of that title, in any case; E_FILENOTFOUND when there is none.
  HRESULT GetFolderId(std::string_view owner, std::string_view title, std::string& id) const;
  // Shares an item of `owner`'s, who need not be the caller when the caller is an administrator. Groups that the
  // portal refuses are given back.
  HRESULT ShareItem(std::string_view owner, std::string_view item_id, AccessLevel level,
                    const std::vector<std::string>& group_ids, std::vector<std::string>& refused) const;
  HRESULT UpdateItem(std::string_view owner, std::string_view item_id, const ItemUpdate& update) const;
  // A new folder of `owner`'s content.
  HRESULT CreateFolder(std::string_view owner, std::string_view title, std::string& id) const;
  // An empty folder ID is the owner's root.
  HRESULT MoveItem(std::string_view owner, std::string_view item_id, std::string_view folder_id) const;
  // A new item of `owner`'s, in the root folder, whose data is the file.
  HRESULT AddItem(std::string_view owner, std::string_view title, std::string_view type, const FileSystemPath& file,
                  std::string& item_id) const;
  HRESULT DeleteItem(std::string_view owner, std::string_view item_id) const;
  // Has the portal's hosting server publish a "Service Definition" item. The reply's "services" list each item made,
  // with its "type", "serviceItemId", "serviceurl", "layers" and "tables". `parameters` go with the request as
  // "publishParameters": "title" names the items made.
  HRESULT PublishItem(std::string_view owner, std::string_view item_id, JsonObject& reply,
                      const JsonObject& parameters = {}) const;
  // The URLs of the servers that the portal federates.
  HRESULT GetFederatedServers(std::vector<std::string>& urls) const;
  // The portal's description of itself: "name", "isPortal", "currentVersion" and the "user".
  HRESULT GetSelf(JsonObject& self) const;

  // The reply holds "success". A refusal is a failure with the portal's message.
  HRESULT ReplaceService(const ServiceReplacement& replacement, JsonObject& reply) const;

 private:
  std::string ItemUrl(std::string_view owner, std::string_view item_id) const;

  std::string url_;
  RestConnection rest_;
};

}  // namespace zandrel
