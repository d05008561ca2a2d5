#pragma once

#include <optional>
#include <string>
#include <string_view>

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
  // The reply holds "success". A refusal is a failure with the portal's message.
  HRESULT ReplaceService(const ServiceReplacement& replacement, JsonObject& reply) const;

 private:
  std::string url_;
  RestConnection rest_;
};

}  // namespace zandrel
