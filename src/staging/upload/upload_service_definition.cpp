/*
 * Declares the parameters of the upload tool and validates them while the user edits.
 * UpdateParameters fills in defaults, then lets the sharing override, the chosen server and the
 * folder type decide which parameters are enabled and which choices they offer, asking the portal
 * or the server for them. UpdateMessages adds warnings afterwards and withdraws one error. Two
 * maps between group titles and group IDs link the passes: PopulateSharingGroups fills them,
 * NormalizeGroupNames and GroupIds read them, and disabling the sharing parameters empties them.
 */
#include "staging/upload/upload_service_definition.h"

#include "platform/client/admin/server_admin.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/mapping/definitions/service_constants.h"
#include "resources/string_table.h"
#include "staging/upload/portal_road.h"
#include "staging/upload/server_road.h"
#include "staging/upload/upload_parameters.h"

namespace zandrel {
namespace {

using namespace upload::parameters;

// The folder type for a folder that does not exist yet; validation then offers no list of folders.
constexpr char kNewFolder[] = "NEW";

ParameterDeclaration Derived(ParameterPosition at, StringId name) {
  return {.at = at, .display_name = name, .use = ParameterUse::kDerivedOutput};
}

// `value` is the default, and `on` and `off` are the keywords that stand for true and false in the
// parameter's domain.
ParameterDeclaration Flag(ParameterPosition at, StringId name, bool value, const char* on, const char* off,
                          StringId category) {
  return {.at = at,
          .display_name = name,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kBoolean,
          .value = value,
          .domain = MakeBooleanDomain(on, off),
          .category = category};
}

}  // namespace

// The entries stand in the order of their positions, 0 to 22. Members that an entry leaves out
// keep the defaults of ParameterDeclaration.
std::vector<ParameterDeclaration> GPUploadServiceDefinition::Parameters() const {
  const StringId service = StringId::kOverrideServiceProperties;
  const StringId sharing = StringId::kOverrideSharingProperties;
  return {
      {.at = kDefinition, .display_name = StringId::kServiceDefinition, .type = GPDataType::kFile},
      // A server connection file, or the URL of a server.
      {.at = kServer, .display_name = StringId::kServer},
      {.at = kServiceName, .display_name = StringId::kServiceName, .use = kOptionalInput, .category = service},
      {.at = kCluster, .display_name = StringId::kCluster, .use = kOptionalInput, .value = "", .category = service},
      {.at = kFolderType,
       .display_name = StringId::kFolderType,
       .use = kOptionalInput,
       .value = "",
       .domain = MakeValueListDomain(std::vector<std::string>{upload::kFromDefinition, "EXISTING", kNewFolder}),
       .category = service},
      {.at = kFolder, .display_name = StringId::kFolder, .use = kOptionalInput, .value = "", .category = service},
      Flag(kStartup, StringId::kStartServiceImmediately, true, "STARTED", "STOPPED", service),
      Flag(kOverrideSharing, StringId::kOverrideDefinitionSharing, false, "OVERRIDE_DEFINITION", "USE_DEFINITION",
           sharing),
      Flag(kShareOnline, StringId::kShareOnline, false, "SHARE_ONLINE", "NO_SHARE_ONLINE", sharing),
      Flag(kSharePublic, StringId::kSharePublic, false, "PUBLIC", "PRIVATE", sharing),
      Flag(kShareOrganization, StringId::kShareOrganization, false, "SHARE_ORGANIZATION", "NO_SHARE_ORGANIZATION",
           sharing),
      {.at = kShareGroups,
       .display_name = StringId::kShareGroups,
       .use = kOptionalInput,
       .type = GPDataType::kStringList,
       .category = sharing},
      Derived(kSoapUrl, StringId::kSoapServiceUrl),
      Derived(kRestUrl, StringId::kRestServiceUrl),
      Derived(kMapServiceItemId, StringId::kHostedMapServiceItemId),
      Derived(kFeatureServiceItemId, StringId::kHostedFeatureServiceItemId),
      {.at = kCachedService,
       .display_name = StringId::kCachedService,
       .use = kDerivedOutput,
       .type = GPDataType::kService},
      Derived(kFeatureServiceUrl, StringId::kPublishedServiceUrl),
      Derived(kMapServiceUrl, StringId::kPublishedServiceUrl),
      Derived(kLayerIdMap, StringId::kPublishedServiceUrl),
      Derived(kTableIdMap, StringId::kPublishedServiceUrl),
      Derived(kVectorTileServiceId, StringId::kHostedVectorTileServiceItemId),
      Derived(kVectorTileServiceUrl, StringId::kPublishedServiceUrl),
  };
}

HRESULT GPUploadServiceDefinition::UpdateParameters(IArray& values, IGPEnvironmentManager&) {
  // Requests to a portal or server may fail below without failing the validation, so the caller's
  // error information is held for the length of the call.
  const PreservedErrorInfo preserved;
  const std::string portal_url = PortalUrlFor(GetTextValue(values, kServer));
  ListFederatedServers(values, portal_url);
  // The sign-in is asked for only when the portal is the online service. Without a portal URL, or
  // when the portal does not answer, IsOnlineService is false and sharing counts as possible.
  const bool sharing_possible = !IsOnlineService(portal_url) || IsUserConnectedToZetu(portal_url);
  const bool sharing_requested = IsSharingRequested(values);
  // Taken before the defaults are written, like the two facts above, so that it describes the
  // values as they came in.
  const bool override_changed = IsNewlyAltered(values, kOverrideSharing);

  for (const ParameterPosition& flag : {kOverrideSharing, kShareOnline, kSharePublic, kShareOrganization}) {
    SetDefault(values, flag, false);
  }
  for (const ParameterPosition& text : {kServiceName, kCluster, kFolder}) SetDefault(values, text, std::string());
  SetDefault(values, kFolderType, std::string(upload::kFromDefinition));
  SetDefault(values, kStartup, true);

  if (override_changed) {
    // Override off with no sharing choice set disables the choices; override off with, say, public
    // still true keeps them enabled. Where sharing is not possible they are disabled whatever the
    // values are.
    if (!sharing_possible || (GetBooleanValue(values, kOverrideSharing) != true && !sharing_requested)) {
      EnableSharingParameters(values, false);
    } else {
      PopulateSharingGroups(values, portal_url);
      EnableSharingParameters(values, true);
    }
  }
  // Runs after the defaults, because it reads the folder type that may just have been filled in.
  UpdateServerDependentParameters(values);
  // Sharing with anyone puts the item into the user's content.
  if (GetBooleanValue(values, kSharePublic) == true || GetBooleanValue(values, kShareOrganization) == true ||
      !GetStringList(values, kShareGroups).empty()) {
    SetValue(values, kShareOnline, true);
  }
  // Comes after PopulateSharingGroups, so that groups fetched in this same pass can already be
  // recognised.
  NormalizeGroupNames(values);
  return S_OK;
}

// A default goes only into a parameter that the user has not touched and that no validation has seen. Leaving the
// sharing override alone turns the sharing choices off.
void GPUploadServiceDefinition::SetDefault(IArray& values, ParameterPosition at, const GPData& value) {
  if (!IsUntouched(values, at.index)) return;
  SetValue(values, at.index, value);
  if (at.index == kOverrideSharing.index) EnableSharingParameters(values, false);
}

void GPUploadServiceDefinition::EnableSharingParameters(IArray& values, bool enabled) {
  for (const ParameterPosition& share : {kShareOnline, kSharePublic, kShareOrganization, kShareGroups}) {
    EnableParameter(values, share.index, enabled);
  }
  // Without the maps GroupIds returns nothing and NormalizeGroupNames replaces nothing, until
  // PopulateSharingGroups fills them again.
  if (!enabled) {
    group_ids_by_title_.clear();
    group_titles_by_id_.clear();
  }
}

bool GPUploadServiceDefinition::IsSharingRequested(IArray& values) {
  return GetBooleanValue(values, kShareOnline) == true || GetBooleanValue(values, kSharePublic) == true ||
         GetBooleanValue(values, kShareOrganization) == true || !GetStringList(values, kShareGroups).empty();
}

// The portal that sharing goes to: `in_server` when it is a portal, else the active one.
std::string GPUploadServiceDefinition::PortalUrlFor(const std::string& server) {
  if (upload::NamesPortal(server)) return server;
  return PortalConnection().ActivePortalUrl();
}

// True only when the portal describes itself with `isPortal` false. An empty URL or a failed
// request gives false.
bool GPUploadServiceDefinition::IsOnlineService(const std::string& portal_url) {
  if (portal_url.empty()) return false;
  JsonObject self;
  return SUCCEEDED(SharingAdmin(portal_url, RestConnection()).GetSelf(self)) && self["isPortal"] == JsonValue(false);
}

// A server that the portal does not federate may still be chosen: `UpdateMessages` takes back the error.
void GPUploadServiceDefinition::ListFederatedServers(IArray& values, const std::string& portal_url) {
  std::vector<std::string> servers;
  // When the request fails, the domain of `in_server` is left as it was.
  if (!portal_url.empty() && SUCCEEDED(SharingAdmin(portal_url, RestConnection()).GetFederatedServers(servers))) {
    PutDomain(values, kServer.index, MakeValueListDomain(servers));
  }
}

// The user's groups become the choices of `in_groups`, by title; the organisation names the choice of sharing with it.
void GPUploadServiceDefinition::PopulateSharingGroups(IArray& values, const std::string& portal_url) {
  // Emptied before the early returns, so that no groups of an earlier portal or user remain when
  // there is no sign-in or the request fails.
  group_ids_by_title_.clear();
  group_titles_by_id_.clear();
  const PortalConnection connection(portal_url);
  if (portal_url.empty() || !connection.IsSignedIn()) return;
  const SharingAdmin portal(portal_url, RestConnection());
  std::vector<PortalGroup> groups;
  if (FAILED(portal.GetUserGroups(connection.UserName(), groups))) return;
  std::vector<std::string> titles;
  for (const PortalGroup& group : groups) {
    // Each group needs both an ID and a title, as it is looked up by either.
    if (group.id.empty() || group.title.empty()) continue;
    titles.push_back(group.title);
    group_ids_by_title_[group.title] = group.id;
    group_titles_by_id_[group.id] = group.title;
  }
  PutDomain(values, kShareGroups.index, MakeValueListDomain(titles));
  // Without a name the parameter keeps the display name it has.
  if (std::string name; SUCCEEDED(portal.GetOrganizationName(name)) && !name.empty()) {
    GetParameter(values, kShareOrganization.index).Info().display_name =
        FormatString(StringId::kShareWithOrganizationNamed, name);
  }
}

// A user who typed a group's ID sees its title.
void GPUploadServiceDefinition::NormalizeGroupNames(IArray& values) {
  if (!IsNewlyAltered(values, kShareGroups.index)) return;
  std::vector<std::string> groups = GetStringList(values, kShareGroups);
  bool replaced = false;
  for (std::string& group : groups) {
    const auto title = group_titles_by_id_.find(group);
    // A title wins over an ID: an entry that is a known title stays, and so does one that is
    // neither.
    if (group_ids_by_title_.contains(group) || title == group_titles_by_id_.end()) continue;
    group = title->second;
    replaced = true;
  }
  if (replaced) SetValue(values, kShareGroups, groups);
}

// A portal takes no cluster and no start-up state; a server offers its clusters, and its folders after "(root)" but
// for System and Utilities.
void GPUploadServiceDefinition::UpdateServerDependentParameters(IArray& values) {
  const bool server_changed = IsNewlyAltered(values, kServer.index);
  const bool folder_type_changed = IsNewlyAltered(values, kFolderType.index);
  // Edits to other parameters end here, before any server is contacted.
  if (!server_changed && !folder_type_changed) return;
  const std::string server = GetTextValue(values, kServer);
  const bool new_folder = EqualsNoCase(GetTextValue(values, kFolderType), kNewFolder);
  // The old server's clusters go before the new one is tried, so they are not offered if it cannot
  // be reached.
  if (server_changed) PutDomain(values, kCluster.index, {});
  PutDomain(values, kFolder.index, {});
  // A new folder's name is typed freely, so with the same server there is nothing to fetch.
  if (!server_changed && new_folder) return;
  if (server.empty()) return;

  if (upload::NamesPortal(server)) {
    if (!server_changed) return;
    EnableParameter(values, kOverrideSharing.index, true);
    // A cluster that the user has set is kept although the parameter is disabled; the same holds
    // for the start-up state below.
    if (!GetAltered(values, kCluster.index)) SetValue(values, kCluster, std::string());
    EnableParameter(values, kCluster.index, false);
    if (!GetAltered(values, kStartup.index)) SetValue(values, kStartup, true);
    EnableParameter(values, kStartup.index, false);
    return;
  }
  ServerConnection connection;
  if (FAILED(upload::OpenServer(server, connection))) return;  // Validation tells why.
  const ServerAdmin admin(connection);
  if (server_changed) {
    // Undoes the disabling that an earlier choice of a portal may have left on the cluster and the
    // start-up state.
    for (const ParameterPosition& enabled : {kOverrideSharing, kCluster, kFolder, kFolderType, kStartup}) {
      EnableParameter(values, enabled.index, true);
    }
    if (std::vector<std::string> clusters; SUCCEEDED(admin.GetClusterNames(clusters))) {
      PutDomain(values, kCluster.index, MakeValueListDomain(clusters));
    }
  }
  if (new_folder) return;
  // The root folder is offered even when the server does not give its folder names.
  std::vector<std::string> folders{LoadString(StringId::kRootFolder)};
  if (std::vector<std::string> names; SUCCEEDED(admin.GetFolderNames(names))) {
    for (const std::string& name : names) {
      if (!name.empty() && !EqualsNoCase(name, "System") && !EqualsNoCase(name, "Utilities")) folders.push_back(name);
    }
  }
  PutDomain(values, kFolder.index, MakeValueListDomain(folders));
  // A folder that the list lacks is no choice of an existing folder.
  const std::string folder = GetTextValue(values, kFolder);
  // Only a change of folder type clears the name: going from NEW to EXISTING with an unlisted
  // "Roads" empties it, while a change of server alone keeps it. Case is ignored.
  if (folder_type_changed && !folder.empty() &&
      std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return EqualsNoCase(f, folder); })) {
    SetValue(values, kFolder, std::string());
  }
}

// Takes titles and IDs alike, keeps their order and drops what is unknown. If "Roads" has the ID
// "g1" and "Lakes" is unknown, then "Roads", "Lakes", "g1" gives "g1", "g1".
std::vector<std::string> GPUploadServiceDefinition::GroupIds(const std::vector<std::string>& groups) const {
  std::vector<std::string> ids;
  for (const std::string& group : groups) {
    if (const auto id = group_ids_by_title_.find(group); id != group_ids_by_title_.end()) {
      ids.push_back(id->second);
    } else if (group_titles_by_id_.contains(group)) {
      ids.push_back(group);
    }
  }
  return ids;
}

HRESULT GPUploadServiceDefinition::UpdateMessages(IArray& values, IGPEnvironmentManager&, IGPMessages& messages) {
  const PreservedErrorInfo preserved;
  if (GetBooleanValue(values, kOverrideSharing) == true) {
    const std::string portal_url = PortalUrlFor(GetTextValue(values, kServer));
    // A missing portal URL gets the same warning as a missing sign-in, since the sharing asked for
    // has nobody to act as.
    if (portal_url.empty() || !PortalConnection(portal_url).IsSignedIn()) {
      SetWarningParameter(messages, kOverrideSharing.index, Message::kNotSignedInToPortal);
    }
  }
  const std::string path = GetTextValue(values, kDefinition);
  // Validation runs often, so the definition is inspected only when its path changes, and the
  // answer is kept for the passes between.
  if (!EqualsNoCase(path, inspected_path_)) {
    inspected_path_ = path;
    upload::DefinitionCopy definition;
    // A definition that cannot be inspected counts as one that overwrites nothing, and brings no
    // warning here.
    inspected_overwrites_ = SUCCEEDED(definition.Inspect(path)) && definition.Manifest().overwrite;
  }
  if (inspected_overwrites_) {
    SetWarningParameter(messages, kDefinition.index, Message::kDefinitionOverwritesService, "");
  }
  // A server that the portal does not federate is still a server to publish on.
  for (const GPMessage& message : messages.All()) {
    if (message.parameter == kServer.index && message.code == static_cast<int>(Message::kNotInDomain)) {
      messages.ClearParameter(kServer.index);
      // The loop must end here, as clearing messages may change the list it walks.
      break;
    }
  }
  return S_OK;
}

}  // namespace zandrel
