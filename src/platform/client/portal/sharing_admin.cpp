#include "platform/client/portal/sharing_admin.h"

#include <fmt/core.h>

#include "platform/client/portal/portal_connection.h"

namespace zandrel {

SharingAdmin::SharingAdmin(std::string_view portal_url, RestConnection rest)
    : url_(SharingUrl(portal_url)), rest_(std::move(rest)) {}

HRESULT SharingAdmin::SearchItem(std::string_view text, std::string_view field, std::string_view type,
                                 std::optional<FoundPortalItem>& found) const {
  found.reset();
  JsonObject reply;
  RETURN_IF_FAILED(
      rest_.Get(url_ + "/search", reply,
                {{"field", std::string(field)}, {"text", std::string(text)}, {"type", std::string(type)}}));
  if (const std::optional<JsonObject> item = reply["results"].Elements()[0].AsObject()) {
    found = {*item, (*item)["permitted"].AsBool().value_or(false)};
  }
  return S_OK;
}

HRESULT SharingAdmin::ServiceExists(std::string_view name, std::string_view type, bool& exists) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(url_ + "/portals/self/isServiceNameAvailable", reply,
                             {{"name", std::string(name)}, {"type", std::string(type)}}));
  bool available = false;
  RETURN_IF_FAILED(reply.Require("available", available));
  exists = !available;
  return S_OK;
}

HRESULT SharingAdmin::CheckSceneServiceType(std::string_view url, bool& supported) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(url_ + "/portals/self/checkSceneService", reply, {{"url", std::string(url)}}));
  return reply.Require("supported", supported);
}

HRESULT SharingAdmin::ReplaceService(const ServiceReplacement& replacement, JsonObject& reply) const {
  JsonObject self;
  RETURN_IF_FAILED(rest_.Get(url_ + "/portals/self", self));
  return rest_.Post(
      fmt::format("{}/content/users/{}/replaceService", url_, EncodeSegment(self["user"]["username"].Text())),
      {{"toReplaceItemId", replacement.target_item_id},
       {"replacementItemId", replacement.update_item_id},
       {"replacedServiceName", replacement.archive_name},
       {"replaceMetadata", replacement.replace_item_info ? "true" : "false"},
       {"createNewItem", replacement.create_new_item ? "true" : "false"}},
      reply);
}

}  // namespace zandrel
