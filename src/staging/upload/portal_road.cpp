/*
 * Sends a definition to a portal as the signed-in user, has the portal publish it, then files and
 * shares the items that result. Connect comes first, because it sets the user and the sharing
 * connection that the later steps use. Publish fills the HostedItems that Share reads, so Share
 * belongs after it. Failures up to the publishing call stop the road with a coded error, while
 * trouble with folders or sharing afterwards is only warned of, since the service already stands.
 * UpdatePortalServiceItems keeps no state of the road: it starts from a server and finds the
 * portal through it.
 */
#include "staging/upload/portal_road.h"

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/mapping/definitions/service_constants.h"
#include "staging/upload/name_check.h"
#include "staging/upload/refusal.h"

namespace zandrel::upload {
namespace {

constexpr char kDefinitionItemType[] = "Service Definition";
constexpr char kPublishSource[] = "GPUploadServiceDefinition::PublishToZetu()";
constexpr char kShareSource[] = "GPUploadServiceDefinition::ShareWithVanu()";

std::string WithDetail(SharingString code, std::string_view detail) {
  return fmt::format("{} {}", GetSharingString(code), detail);
}

// "[{"id": 0, "name": "Wells"}]"
std::string IdMap(const JsonValue& layers) {
  JsonArray map;
  for (const JsonValue& layer : layers.Elements()) map.Add(JsonObject{{"id", layer["id"]}, {"name", layer["name"]}});
  return map.ToString();
}

// Sorts the published services into `items` by type, ignoring case. If a type came twice, the
// later entry would replace the earlier one.
void ReadPublished(const JsonObject& reply, HostedItems& items) {
  for (const JsonValue& service : reply["services"].Elements()) {
    const std::string type = service["type"].Text();
    const std::string id = service["serviceItemId"].Text();
    const std::string url = service["serviceurl"].Text();
    if (EqualsNoCase(type, "Map Service")) {
      items.map_service_id = id;
      items.map_service_url = url;
    } else if (EqualsNoCase(type, "Feature Service")) {
      items.feature_service_id = id;
      items.feature_service_url = url;
    } else if (EqualsNoCase(type, "Vector Tile Service")) {
      items.vector_tile_service_id = id;
      items.vector_tile_service_url = url;
    } else {
      // A service of another type is skipped whole, so its layers never reach the id maps.
      continue;
    }
    // Both maps come from the same service, the first of a known type that has a layer array. With
    // a map service followed by a feature service, the ids and URLs of both are kept, but the
    // layer and table maps stay those of the map service.
    if (items.layer_id_map.empty() && service["layers"].AsArray()) {
      items.layer_id_map = IdMap(service["layers"]);
      items.table_id_map = IdMap(service["tables"]);
    }
  }
}

// Without item information the update is empty, not an error, so the caller can send it all the
// same.
ItemUpdate UpdateOf(const std::optional<ItemInfo>& info) {
  if (!info) return {};
  return {.title = info->title,
          .description = info->description,
          .snippet = info->snippet,
          .access_information = info->access_information,
          .license_info = info->license_info,
          .tags = info->tags};
}

}  // namespace

bool NamesPortal(std::string_view text) {
  // Text that turns out to name no portal is an ordinary answer, so the error of the failed probe
  // must not replace the caller's error information. A file path fails the URL test and causes no
  // request.
  const PreservedErrorInfo preserved;
  return IsUrl(text) && !GetPortalVersion(text).empty();
}

HRESULT PortalRoad::Connect(std::string_view portal_url) {
  portal_url_ = std::string(portal_url);
  const PortalConnection connection(portal_url);
  if (!connection.IsSignedIn()) {
    const std::string why = "Nobody is signed in to the portal " + portal_url_ + ".";
    return Refuse(messages_, E_FAIL, Message::kSharingFailed, WithDetail(SharingString::kCannotConnectToServer, why));
  }
  user_ = connection.UserName();
  portal_ = SharingAdmin(portal_url_, RestConnection());
  // A definition staged for another kind of target is still published here; the difference is only
  // a warning.
  if (definition_.TargetKind() != ServerType::kHostingServer && definition_.TargetKind() != ServerType::kOnline) {
    messages_.AddWarning(std::string(GetSharingString(SharingString::kServerKindDiffers)));
  }
  return S_OK;
}

HRESULT PortalRoad::CheckTarget() const {
  RETURN_IF_FAILED(CheckName(definition_.ServiceName(), NameKind::kService, messages_));
  if (const std::string folder = definition_.Manifest().TextProperty("PortalFolderName"); !folder.empty()) {
    RETURN_IF_FAILED(CheckName(folder, NameKind::kPortalFolder, messages_));
  }
  bool exists = false;
  // Unlike the server road, which takes an unanswered question to mean that no service exists, a
  // failed check ends the upload here.
  if (const HRESULT hr = portal_.ServiceExists(definition_.ServiceName(), definition_.Type(), exists); FAILED(hr)) {
    return Refuse(
        messages_, hr, Message::kSharingFailed,
        WithDetail(SharingString::kCannotCheckServiceExists, definition_.ServiceName()) + ' ' + GetErrorDescription());
  }
  if (!exists || definition_.Manifest().overwrite) return S_OK;
  return Refuse(messages_, E_FAIL, Message::kServiceAlreadyExists, definition_.ServiceName());
}

bool PortalRoad::IsTargetPortal() const {
  // Any text in the manifest settles the question: "TRUE" gives true, and every other string gives
  // false without asking the portal. Only a value that is not a string leads to the request below,
  // where a failure or a missing "isPortal" counts as false.
  if (const Variant& said = definition_.Manifest().properties["IsPortal"]; said.IsString()) {
    return EqualsNoCase(said.Text(), "true");
  }
  const PreservedErrorInfo preserved;
  JsonObject self;
  return SUCCEEDED(portal_.GetSelf(self)) && self["isPortal"].AsBool() == true;
}

// Works in two calls: the file becomes an item, then the portal publishes that item. `items` is
// filled only after both succeed.
HRESULT PortalRoad::Publish(const FileSystemPath& file, HostedItems& items) const {
  messages_.AddMessage(std::string(GetSharingString(SharingString::kPublishingToPortal)));
  log_->Information(SharingString::kPublishingToPortal, kPublishSource);
  progress_->StepProgress();
  const std::optional<ItemInfo>& info = definition_.ItemInformation();
  // An item needs a title, so the service name stands in when the item information is absent or
  // its title is empty.
  const std::string title = info && !info->title.empty() ? info->title : definition_.ServiceName();
  std::string item_id;
  if (const HRESULT hr = portal_.AddItem(user_, title, kDefinitionItemType, file, item_id); FAILED(hr)) {
    const std::string why = GetErrorDescription();
    log_->Error(SharingString::kPublishingToPortalFailed, kPublishSource);
    log_->Error(SharingString::kCannotPublishThroughPortal, kPublishSource, why);
    return Refuse(messages_, hr, Message::kSharingFailed, WithDetail(SharingString::kCannotPublishThroughPortal, why));
  }
  // This is the last point where a cancel is honoured. The item is already in the user's content,
  // so it is deleted before returning.
  if (const HRESULT hr = CheckTrackCancel(cancel_, messages_); FAILED(hr)) {
    IgnoreFailure(portal_.DeleteItem(user_, item_id));
    return hr;
  }
  // The hosted items take the definition's title; the hosting server answers whether the target is a portal.
  JsonObject parameters{{"isPortal", IsTargetPortal() ? -1 : 0}};
  if (info && !info->title.empty()) parameters.Set("title", info->title);
  JsonObject reply;
  if (const HRESULT hr = portal_.PublishItem(user_, item_id, reply, parameters); FAILED(hr)) {
    // The description is read before the item is deleted, because the deletion makes a request of
    // its own that could replace the reason for the failure.
    const std::string why = GetErrorDescription();
    IgnoreFailure(portal_.DeleteItem(user_, item_id));
    log_->Error(SharingString::kPublishingToPortalFailed, kPublishSource);
    log_->Error(SharingString::kCannotPublishThroughPortal, kPublishSource, why);
    return Refuse(messages_, hr, Message::kSharingFailed, WithDetail(SharingString::kCannotPublishThroughPortal, why));
  }
  ReadPublished(reply, items);
  // The definition item moves along with the hosted ones. Ids of services that were not made are
  // empty, and the move skips them.
  MoveIntoFolder({item_id, items.map_service_id, items.feature_service_id, items.vector_tile_service_id});
  progress_->CompleteProgress();
  return S_OK;
}

void PortalRoad::MoveIntoFolder(const std::vector<std::string>& item_ids) const {
  // Folder() returns by value; binding the result to a const reference keeps it alive to the end
  // of the method.
  const std::string& folder = definition_.Folder();
  if (folder.empty()) return;
  const PreservedErrorInfo preserved;
  std::string folder_id;
  // Creation is tried after any failed lookup, not just when the folder is missing. If both fail,
  // the warning carries the description left by the creation, and no item is moved.
  if (FAILED(portal_.GetFolderId(user_, folder, folder_id)) && FAILED(portal_.CreateFolder(user_, folder, folder_id))) {
    messages_.AddWarning(fmt::format("The items stay in the root of your content: {}", GetErrorDescription()));
    return;
  }
  for (const std::string& id : item_ids) {
    // Each item is moved on its own, so one that fails does not keep the rest from the folder.
    if (!id.empty() && FAILED(portal_.MoveItem(user_, id, folder_id))) {
      messages_.AddWarning(fmt::format("The item {} stays where it is: {}", id, GetErrorDescription()));
    }
  }
}

HRESULT PortalRoad::Share(const HostedItems& items, const Overrides& overrides) const {
  // With nothing asked for, no request is made and the items keep the access they have.
  const bool asked = overrides.share_public || overrides.share_organization || !overrides.group_ids.empty();
  if (!asked) return S_OK;
  messages_.AddMessage(std::string(GetSharingString(SharingString::kSharingItems)));
  log_->Information(SharingString::kSharingItems, kShareSource);
  // The widest request wins: public and organization together give kEveryone. Groups alone give
  // kOwner, and the group ids are passed along at every level.
  const AccessLevel level = overrides.share_public         ? AccessLevel::kEveryone
                            : overrides.share_organization ? AccessLevel::kOrganization
                                                           : AccessLevel::kOwner;
  for (const std::string* id : {&items.map_service_id, &items.feature_service_id, &items.vector_tile_service_id}) {
    if (id->empty()) continue;
    std::vector<std::string> refused;
    // If the map service item fails, the feature and vector tile items are not tried. The result
    // is still S_OK, as the publishing itself succeeded.
    if (FAILED(portal_.ShareItem(user_, *id, level, overrides.group_ids, refused))) {
      messages_.AddWarning(WithDetail(SharingString::kCannotShareItem, *id));
      log_->Error(SharingString::kCannotShareItem, kShareSource, *id);
      return S_OK;
    }
    // Here the call succeeded but left some entries refused; these are listed in a warning and the
    // loop goes on to the next item.
    if (!refused.empty()) {
      messages_.AddWarning(
          fmt::format("{} {} ({})", GetSharingString(SharingString::kCannotShareItem), *id, Join(refused, ", ")));
    }
  }
  return S_OK;
}

void UpdatePortalServiceItems(const ServerAdmin& admin, std::string_view service, std::string_view type,
                              const DefinitionCopy& definition, std::vector<std::string>& item_ids) {
  // The upload is already done at this point, so errors from these optional steps must not linger
  // as its description.
  const PreservedErrorInfo preserved;
  const CallingContext calling = definition.Calling();
  if (calling != CallingContext::kPublishing && calling != CallingContext::kPublishingAsService) return;
  std::string portal_url;
  if (FAILED(admin.GetPortalUrl(portal_url)) || portal_url.empty() ||
      EqualsNoCase(portal_url, ServiceConstants::c_noPortalConnection)) {
    return;
  }
  const PortalConnection connection(portal_url);
  if (!connection.IsSignedIn()) return;
  const std::string user = connection.UserName();
  const SharingAdmin portal(portal_url, RestConnection());

  std::string folder_id;
  // The folder is only looked up, not created. While `folder_id` stays empty, the items are
  // updated but not moved.
  if (const std::string folder = definition.Manifest().TextProperty("PortalFolderName"); !folder.empty()) {
    IgnoreFailure(portal.GetFolderId(user, folder, folder_id));
  }
  ServiceConfiguration configuration;
  if (FAILED(admin.GetConfiguration(service, type, configuration))) return;
  const ItemUpdate update = UpdateOf(definition.ItemInformation());
  // Update and move are independent: an item whose update fails may still be moved, but its id is
  // not added to `item_ids`.
  for (const ServicePortalItem& item : configuration.PortalItems()) {
    if (SUCCEEDED(portal.UpdateItem(user, item.id, update))) item_ids.push_back(item.id);
    // A replaced service's items stay where their owner put them.
    if (!folder_id.empty() && !definition.Manifest().overwrite)
      IgnoreFailure(portal.MoveItem(user, item.id, folder_id));
  }
}

}  // namespace zandrel::upload
