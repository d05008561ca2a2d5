#include "portal/tools/replace_web_layer.h"

#include <algorithm>

#include "platform/client/portal/portal_connection.h"
#include "platform/framework/clock.h"
#include "platform/framework/local_time.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kTargetLayer{0, "target_layer"};
constexpr ParameterPosition kArchiveName{1, "archive_layer_name"};
constexpr ParameterPosition kUpdateLayer{2, "update_layer"};
constexpr ParameterPosition kReplaceItemInfo{3, "replace_item_info"};
constexpr ParameterPosition kUpdatedTargetLayer{4, "updated_target_layer"};
constexpr ParameterPosition kCreateNewItem{5, "create_new_item"};

// The first portal versions that can do each.
constexpr double kReplacesLayers = 5.3;
constexpr double kCreatesArchiveItems = 7.3;
constexpr double kReplacesScenes = 8.1;

bool IsCreateNewItemSupported(const PortalConnection& portal) {
  if (portal.KnownPortals().empty()) return false;
  return !portal.IsSignedIn() || ParseDouble(portal.Version()).value_or(0) >= kCreatesArchiveItems;
}

HRESULT CheckPortal(const PortalConnection& portal, const WebLayer& target, IGPMessages& messages) {
  const auto refuse = [&](Message message) { return messages.AddError(message), E_FAIL; };
  if (portal.KnownPortals().empty()) return refuse(Message::kNoPortal);
  if (!IsUserConnectedToZetu()) return refuse(Message::kPortalCannotReplaceLayers);
  const std::optional<double> version = ParseDouble(portal.Version());
  if (version && *version < kReplacesLayers) return refuse(Message::kPortalCannotReplaceLayers);
  if (version && *version < kReplacesScenes && target.IsScene()) return refuse(Message::kPortalCannotReplaceScenes);
  return S_OK;
}

std::optional<SharingAdmin> GetSharingAdmin(const PortalConnection& portal) {
  if (portal.ActivePortalUrl().empty()) return std::nullopt;
  return SharingAdmin(portal.ActivePortalUrl(), RestConnection());
}

bool ValidateLayer(const SharingAdmin& admin, IArray& values, ParameterPosition index, IGPMessages& messages,
                   WebLayer& layer) {
  const std::string source = GetTextValue(values, index);
  const HRESULT hr = GetLayerItemInfo(admin, source, layer);
  const std::string cause = FAILED(hr) ? ' ' + DescribeFailure(hr) : "";
  switch (layer.verdict) {
    case WebLayer::Verdict::kReplaceable:
      return true;
    case WebLayer::Verdict::kNotPermitted:
      SetBadParameter(messages, index, Message::kLayerNotPermitted);
      break;
    case WebLayer::Verdict::kUnsupported:
      SetBadParameter(messages, index, Message::kLayerTypeNotReplaceable);
      break;
    case WebLayer::Verdict::kNotFound:
      GPMessage error = CodedMessage(GPMessageType::kError, Message::kDoesNotExist, UrlWithoutSecrets(source));
      error.text = GetParameter(values, index).Info().display_name + ": " + error.text + cause;
      SetBadParameter(messages, index, std::move(error));
      break;
  }
  return false;
}

bool IsValidServiceName(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c >= 0x80; });
}

std::string_view ServiceTypeOf(const WebLayer& layer) {
  return layer.item_type == "Map Service" ? "MapService" : layer.IsScene() ? "SceneService" : "VectorTileService";
}

bool ValidateArchiveName(const SharingAdmin& admin, const WebLayer& target, IArray& values, IGPMessages& messages) {
  if (GetAltered(values, kTargetLayer) && !GetAltered(values, kArchiveName)) {
    SetValue(values, kArchiveName, target.title + "_archive_" + FormatLocalTime(UtcNow(), "%Y%m%d"));
  }
  const std::string name = ReplaceAll(Trim(GetTextValue(values, kArchiveName)), " ", "_");
  SetValue(values, kArchiveName, name);
  if (name.empty()) return true;
  messages.ClearParameter(kArchiveName);

  bool exists = false;
  if (!IsValidServiceName(name)) {
    SetBadParameter(messages, kArchiveName, Message::kArchiveNameHasInvalidCharacters);
  } else if (FAILED(admin.ServiceExists(name, ServiceTypeOf(target), exists)) || exists) {
    SetBadParameter(messages, kArchiveName, Message::kArchiveNameUnavailable);
  } else {
    return true;
  }
  return false;
}

// The URL without the service's name and type.
std::string ServiceLocation(const WebLayer& layer) {
  std::vector<std::string> segments = Split(layer.url, '/');
  segments.resize(segments.size() - std::min<size_t>(segments.size(), 2));
  return Join(segments, "/");
}

void ValidatePair(const WebLayer& target, const WebLayer& update, IGPMessages& messages) {
  if (target.item_type != update.item_type) {
    SetBadParameter(messages, kUpdateLayer, Message::kLayerTypesDiffer);
  } else if (target.scene_kind != update.scene_kind) {
    SetBadParameter(messages, kUpdateLayer, Message::kSceneLayerKindsDiffer);
  } else if (target.is_extracted_cache != update.is_extracted_cache) {
    SetBadParameter(messages, kUpdateLayer, Message::kSceneCacheKindsDiffer);
  } else if (target.is_extracted_cache && ServiceLocation(target) != ServiceLocation(update)) {
    SetBadParameter(messages, kUpdateLayer, Message::kSceneCacheLocationsDiffer);
  } else if (EqualsNoCase(target.item_id, update.item_id)) {
    SetBadParameter(messages, kUpdateLayer, Message::kSameAsOtherParameter, LoadString(StringId::kUpdateLayer),
                    LoadString(StringId::kTargetLayer));
  }
}

HRESULT Replace(const SharingAdmin& admin, const ServiceReplacement& replacement, IGPMessages& messages) {
  if (replacement.target_item_id.empty() || replacement.update_item_id.empty() || replacement.archive_name.empty()) {
    messages.AddError(Message::kExecutionFailed, "Two layers of the portal and an archive name are needed.");
    return E_FAIL;
  }
  JsonObject reply;
  const HRESULT hr = admin.ReplaceService(replacement, reply);
  if (SUCCEEDED(hr) && reply["success"].AsBool().value_or(false)) return S_OK;
  const bool answered = hr != E_CANNOTCONNECT && hr != E_TIMEOUT;
  messages.AddError(answered ? Message::kPortalRefused : Message::kExecutionFailed,
                    FAILED(hr) ? DescribeFailure(hr) : reply["error"]["message"].Text());
  return E_FAIL;
}

}  // namespace

std::vector<ParameterDeclaration> GPReplaceWebLayer::Parameters() const {
  return {
      {.at = kTargetLayer, .display_name = StringId::kTargetLayer, .type = GPDataType::kWebLayer, .display_order = 0},
      {.at = kArchiveName, .display_name = StringId::kArchiveLayerName, .display_order = 1},
      {.at = kUpdateLayer, .display_name = StringId::kUpdateLayer, .type = GPDataType::kWebLayer, .display_order = 3},
      {.at = kReplaceItemInfo,
       .display_name = StringId::kReplaceItemInformation,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = false,
       .domain = MakeBooleanDomain("REPLACE", "KEEP"),
       .display_order = 4},
      {.at = kUpdatedTargetLayer, .display_name = StringId::kUpdatedTargetLayer, .use = kDerivedOutput},
      {.at = kCreateNewItem,
       .display_name = StringId::kCreateNewArchiveItem,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = false,
       .domain = MakeBooleanDomain("TRUE", "FALSE"),
       .display_order = 2},
  };
}

HRESULT GPReplaceWebLayer::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  const PortalConnection portal;
  EnableParameter(values, kCreateNewItem, IsCreateNewItemSupported(portal));
  messages = InternalValidate(values, env);
  messages->ClearParameter(kTargetLayer);
  messages->ClearParameter(kUpdateLayer);
  // A name is proposed for a good target, and a bad one has an error of its own.
  if (GetAltered(values, kTargetLayer) && !GetAltered(values, kArchiveName)) messages->ClearParameter(kArchiveName);

  const std::optional<SharingAdmin> admin = GetSharingAdmin(portal);
  if (!admin) {
    SetBadParameter(*messages, kTargetLayer, Message::kNoPortal);
    return S_OK;
  }
  if (!ValidateLayer(*admin, values, kTargetLayer, *messages, target_)) return S_OK;
  NoteTarget(values);
  if (ValidateArchiveName(*admin, target_, values, *messages) &&
      ValidateLayer(*admin, values, kUpdateLayer, *messages, update_)) {
    ValidatePair(target_, update_, *messages);
  }
  return S_OK;
}

// Choosing another scene target switches create_new_item on, once.
void GPReplaceWebLayer::NoteTarget(IArray& values) {
  if (!target_.IsScene()) {
    if (last_scene_target_) last_scene_target_->clear();
    return;
  }
  if (last_scene_target_ && *last_scene_target_ != target_.item_id) SetValue(values, kCreateNewItem, true);
  last_scene_target_ = target_.item_id;
}

HRESULT GPReplaceWebLayer::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  const PortalConnection portal;
  RETURN_IF_FAILED(CheckPortal(portal, target_, messages));
  const ServiceReplacement replacement{
      .target_item_id = target_.item_id,
      .archive_name = GetTextValue(values, kArchiveName),
      .update_item_id = update_.item_id,
      .replace_item_info = GetBooleanValue(values, kReplaceItemInfo).value_or(false),
      .create_new_item = GetBooleanValue(values, kCreateNewItem).value_or(false),
  };
  RETURN_IF_FAILED(Replace(SharingAdmin(portal.ActivePortalUrl(), RestConnection()), replacement, messages));
  SetValue(values, kUpdatedTargetLayer, portal.ActivePortalUrl() + "home/item.html?id=" + target_.item_id);
  return S_OK;
}

}  // namespace zandrel
