#include "platform/client/portal/sharing_admin.h"

#include <fmt/core.h>

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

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

HRESULT SharingAdmin::GetUserGroups(std::string_view user, std::vector<PortalGroup>& groups) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(fmt::format("{}/community/users/{}", url_, EncodeSegment(user)), reply));
  groups.clear();
  for (const JsonValue& group : reply["groups"].Elements())
    groups.push_back({group["id"].Text(), group["title"].Text()});
  return S_OK;
}

HRESULT SharingAdmin::GetOrganizationName(std::string& name) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(url_ + "/portals/self", reply));
  name = reply["name"].Text();
  return S_OK;
}

HRESULT SharingAdmin::GetFolderId(std::string_view owner, std::string_view title, std::string& id) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(fmt::format("{}/content/users/{}", url_, EncodeSegment(owner)), reply));
  for (const JsonValue& folder : reply["folders"].Elements()) {
    if (EqualsNoCase(folder["title"].Text(), title)) {
      id = folder["id"].Text();
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "'{}' has no folder '{}'.", owner, title);
}

std::string SharingAdmin::ItemUrl(std::string_view owner, std::string_view item_id) const {
  return fmt::format("{}/content/users/{}/items/{}", url_, EncodeSegment(owner), EncodeSegment(item_id));
}

HRESULT SharingAdmin::ShareItem(std::string_view owner, std::string_view item_id, AccessLevel level,
                                const std::vector<std::string>& group_ids, std::vector<std::string>& refused) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Post(ItemUrl(owner, item_id) + "/share",
                              {{"everyone", level == AccessLevel::kEveryone ? "true" : "false"},
                               {"org", level != AccessLevel::kOwner ? "true" : "false"},
                               {"groups", Join(group_ids, ",")}},
                              reply));
  refused.clear();
  for (const JsonValue& group : reply["notSharedWith"].Elements()) refused.push_back(group.Text());
  return S_OK;
}

HRESULT SharingAdmin::UpdateItem(std::string_view owner, std::string_view item_id, const ItemUpdate& update) const {
  RequestParameters parameters;
  const std::pair<const char*, const std::string*> texts[] = {{"title", &update.title},
                                                              {"description", &update.description},
                                                              {"snippet", &update.snippet},
                                                              {"accessinformation", &update.access_information},
                                                              {"licenseinfo", &update.license_info}};
  for (const auto& [name, text] : texts) {
    if (!text->empty()) parameters.push_back({name, *text});
  }
  if (!update.tags.empty()) parameters.push_back({"tags", Join(update.tags, ",")});
  JsonObject reply;
  return rest_.Post(ItemUrl(owner, item_id) + "/update", std::move(parameters), reply);
}

HRESULT SharingAdmin::CreateFolder(std::string_view owner, std::string_view title, std::string& id) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Post(fmt::format("{}/content/users/{}/createFolder", url_, EncodeSegment(owner)),
                              {{"title", std::string(title)}}, reply));
  id = reply["folder"]["id"].Text();
  return id.empty() ? Fail(E_FAIL, "The portal made no folder '{}'.", title) : S_OK;
}

HRESULT SharingAdmin::MoveItem(std::string_view owner, std::string_view item_id, std::string_view folder_id) const {
  JsonObject reply;
  return rest_.Post(ItemUrl(owner, item_id) + "/move", {{"folder", std::string(folder_id)}}, reply);
}

HRESULT SharingAdmin::AddItem(std::string_view owner, std::string_view title, std::string_view type,
                              const FileSystemPath& file, std::string& item_id) const {
  MultipartForm form;
  form.AddValuePart("f", "json");
  form.AddValuePart("title", std::string(title));
  form.AddValuePart("type", std::string(type));
  form.AddFilePart("file", file);
  JsonObject reply;
  RETURN_IF_FAILED(rest_.PostMultipart(fmt::format("{}/content/users/{}/addItem", url_, EncodeSegment(owner)),
                                       std::move(form), reply));
  return reply.Require("id", item_id);
}

HRESULT SharingAdmin::DeleteItem(std::string_view owner, std::string_view item_id) const {
  JsonObject reply;
  return rest_.Post(ItemUrl(owner, item_id) + "/delete", {}, reply);
}

HRESULT SharingAdmin::PublishItem(std::string_view owner, std::string_view item_id, JsonObject& reply,
                                  const JsonObject& parameters) const {
  return rest_.Post(ItemUrl(owner, item_id) + "/publish",
                    {{"fileType", "serviceDefinition"}, {"publishParameters", parameters.ToString()}}, reply);
}

HRESULT SharingAdmin::GetFederatedServers(std::vector<std::string>& urls) const {
  JsonObject reply;
  RETURN_IF_FAILED(rest_.Get(url_ + "/portals/self/servers", reply));
  urls.clear();
  for (const JsonValue& server : reply["servers"].Elements()) urls.push_back(server["url"].Text());
  return S_OK;
}

HRESULT SharingAdmin::GetSelf(JsonObject& self) const { return rest_.Get(url_ + "/portals/self", self); }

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
