#include "staging/upload/upload_service_definition.h"

#include <algorithm>
#include <functional>

#include "platform/client/admin/connection_file.h"
#include "platform/client/admin/invalid_names.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/mapping/definitions/service_constants.h"
#include "resources/string_table.h"
#include "staging/upload/name_check.h"
#include "staging/upload/portal_road.h"
#include "staging/upload/refusal.h"
#include "staging/upload/server_road.h"

namespace zandrel {
namespace {

using upload::Overrides;

constexpr ParameterPosition kDefinition{0, "in_sd_file"};
constexpr ParameterPosition kServer{1, "in_server"};
constexpr ParameterPosition kServiceName{2, "in_service_name"};
constexpr ParameterPosition kCluster{3, "in_cluster"};
constexpr ParameterPosition kFolderType{4, "in_folder_type"};
constexpr ParameterPosition kFolder{5, "in_folder"};
constexpr ParameterPosition kStartup{6, "in_startupType"};
constexpr ParameterPosition kOverrideSharing{7, "in_override"};
constexpr ParameterPosition kShareOnline{8, "in_my_contents"};
constexpr ParameterPosition kSharePublic{9, "in_public"};
constexpr ParameterPosition kShareOrganization{10, "in_organization"};
constexpr ParameterPosition kShareGroups{11, "in_groups"};
constexpr ParameterPosition kSoapUrl{12, "out_soap_svc_url"};
constexpr ParameterPosition kRestUrl{13, "out_rest_svc_url"};
constexpr ParameterPosition kMapServiceItemId{14, "out_mapServiceItemID"};
constexpr ParameterPosition kFeatureServiceItemId{15, "out_featServiceItemID"};
constexpr ParameterPosition kCachedService{16, "out_cached_service"};
constexpr ParameterPosition kFeatureServiceUrl{17, "out_featureServiceURL"};
constexpr ParameterPosition kMapServiceUrl{18, "out_mapServiceURL"};
constexpr ParameterPosition kLayerIdMap{19, "out_LayerIDMap"};
constexpr ParameterPosition kTableIdMap{20, "out_standaloneTableIDMap"};
constexpr ParameterPosition kVectorTileServiceId{21, "out_vectorTileServiceID"};
constexpr ParameterPosition kVectorTileServiceUrl{22, "out_vectorTileServiceURL"};

constexpr char kNewFolder[] = "NEW";
constexpr char kLogSource[] = "GPUploadServiceDefinition::Execute()";
// The kinds of publishing requests whose log entries carry the service's name.
constexpr int kNamedRequestKinds[] = {SharingInfo::kPublishServiceKind, SharingInfo::kOverwriteServiceKind};
constexpr char kSharingSection[] = "Sharing";

ParameterDeclaration Derived(ParameterPosition at, StringId name) {
  return {.at = at, .display_name = name, .use = ParameterUse::kDerivedOutput};
}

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

bool ProfileFlag(std::string_view name) {
  return EqualsNoCase(GetGlobalProfileString(kSharingSection, name, "false"), "true");
}

Overrides CollectOverrides(IArray& values, const std::vector<std::string>& group_ids) {
  Overrides overrides;
  overrides.service_name = Trim(GetTextValue(values, kServiceName));
  overrides.cluster = GetTextValue(values, kCluster);
  overrides.folder_type = GetTextValue(values, kFolderType);
  overrides.folder = GetTextValue(values, kFolder);
  overrides.startup_state = GetBooleanValue(values, kStartup).value_or(true) ? "STARTED" : "STOPPED";
  overrides.override_sharing = GetBooleanValue(values, kOverrideSharing).value_or(false);
  if (overrides.override_sharing) {
    overrides.share_online = GetBooleanValue(values, kShareOnline).value_or(false);
    overrides.share_public = GetBooleanValue(values, kSharePublic).value_or(false);
    overrides.share_organization = GetBooleanValue(values, kShareOrganization).value_or(false);
    overrides.group_ids = group_ids;
    // Sharing with anyone puts the item into the user's content.
    overrides.share_online |= overrides.share_public || overrides.share_organization || !overrides.group_ids.empty();
  }
  return overrides;
}

// The names that the user typed, before any file is read or written. A folder is one of the server's, also for a
// portal, whose hosting server makes it.
HRESULT CheckOverrideNames(const Overrides& overrides, IGPMessages& messages) {
  if (!overrides.service_name.empty())
    RETURN_IF_FAILED(upload::CheckName(overrides.service_name, NameKind::kService, messages));
  if (!overrides.folder.empty() && !EqualsNoCase(overrides.folder, upload::kRootFolderChoice) &&
      !EqualsNoCase(overrides.folder_type, upload::kFromDefinition)) {
    RETURN_IF_FAILED(upload::CheckName(overrides.folder, NameKind::kServerFolder, messages));
  }
  return S_OK;
}

// Whether to delete the user's file once it has been published: the definition's wish, which the profile may turn.
bool DeleteAfterUpload(const ServiceManifest& manifest) {
  const Variant& wish = manifest.properties[ServiceConstants::c_deleteSDAfterUpload];
  const bool asked = wish.IsBoolean() && wish.AsBool().value_or(false);
  return EqualsNoCase(GetGlobalProfileString(kSharingSection, "DeleteSDFileAfterUploading", asked ? "true" : "false"),
                      "true");
}

// The sharing log names the job when the draft is a publishing request that carries the service's name.
std::string LogJobName(const upload::DefinitionCopy& definition) {
  SharingInfo info;
  if (!definition.Draft() || !definition.Draft()->FillSharingInfo(info)) return "";
  return std::ranges::find(kNamedRequestKinds, info.kind) != std::end(kNamedRequestKinds) ? definition.ServiceName()
                                                                                          : "";
}

// A staged package lies beside its draft, as ".sd", ".vtpk", ".tpkx" or ".tpk", or in the draft's tile caching folder.
HRESULT FindPackageToUpload(const upload::DefinitionCopy& definition, upload::UploadLog& log, FileSystemPath& file) {
  FileSystemPath base = definition.Source();
  if (definition.Draft()) {
    const std::string folder = definition.Manifest().TextProperty(ServiceConstants::c_tileCachingPath);
    if (!folder.empty()) base = FileSystemPath(folder) / definition.Source().FileName();
  }
  for (const char* extension : {".sd", ".vtpk", ".tpkx", ".tpk"}) {
    file = base.WithExtension(extension);
    if (file.IsFile()) return S_OK;
  }
  log.Failure(SharingString::kNoFileToUpload, kLogSource, file.Text());
  return Fail(E_FAIL, fmt::runtime(GetSharingString(SharingString::kNoFileToUpload)), file.Text());
}

// Opens the sharing log, which the checks have let the definition reach, and finds the file to send: the re-packed
// copy of an extracted definition, or the package as it is.
HRESULT FileToUpload(upload::DefinitionCopy& definition, upload::UploadLog& log, FileSystemPath& file) {
  log.Open(definition.Source(), LogJobName(definition));
  return definition.IsExtracted() ? definition.Repack(file) : FindPackageToUpload(definition, log, file);
}

// The server object's name, which the caching tools take as their input service: the service under the connection
// file of its server, or, for a server named by its URL, under that server's services URL.
GPData GetSOName(const std::string& server, const ServerAdmin& admin, const std::string& service_path,
                 const std::string& type) {
  if (IsUrl(server)) return ServerObjectValue{admin.Connection().Name().url + "/services", service_path, type};
  return ServerObjectValue{InternetConnectionInfo::FileOf(FileSystemPath(server)).Text(), service_path, type};
}

// The step that the progressor shows while the definition goes to the server and is published there.
void ShowPublishing(ITrackCancel* cancel) {
  if (const ComPtr<IStepProgressor> progressor = QueryAs<IStepProgressor>(cancel)) {
    progressor->SetMessage(LoadString(StringId::kPublishingServiceDefinition));
  }
}

// What follows a road's publish: the outputs that it gives the tool, and the sharing of its items.
template <typename Published>
struct AfterPublish {
  std::function<void(const Published&)> give_outputs;
  std::function<HRESULT(const Published&, upload::UploadLog&)> share;
};

// Both roads send the definition in one frame of the upload log: "upload started" once the road has connected and the
// checks let the definition go, "upload failed" when the road's publish fails, and "upload ended" once its items are
// shared. A failure to delete the uploaded file, when the definition asks for that, ends the run before the sharing.
template <typename Published, typename Road>
HRESULT UploadThrough(Road& road, const std::string& target, upload::DefinitionCopy& definition, ITrackCancel* cancel,
                      const AfterPublish<Published>& after) {
  RETURN_IF_FAILED(road.Connect(target));
  RETURN_IF_FAILED(road.CheckTarget());
  upload::UploadLog log;
  FileSystemPath file;
  RETURN_IF_FAILED(FileToUpload(definition, log, file));
  const bool delete_after_upload = DeleteAfterUpload(definition.Manifest());
  log.Information(SharingString::kUploadStarted, kLogSource);
  road.SetLog(log);
  Published published;
  ShowPublishing(cancel);
  if (const HRESULT hr = road.Publish(file, published); FAILED(hr)) {
    log.Error(SharingString::kUploadFailed, kLogSource);
    return hr;
  }
  after.give_outputs(published);
  if (delete_after_upload) RETURN_IF_FAILED(definition.DeleteUploaded(file));
  const HRESULT shared = after.share(published, log);
  log.Information(SharingString::kUploadEnded, kLogSource);
  return shared;
}

}  // namespace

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
  const PreservedErrorInfo preserved;
  const std::string portal_url = PortalUrlFor(GetTextValue(values, kServer));
  ListFederatedServers(values, portal_url);
  const bool sharing_possible = !IsOnlineService(portal_url) || IsUserConnectedToZetu(portal_url);
  const bool sharing_requested = IsSharingRequested(values);
  const bool override_changed = IsNewlyAltered(values, kOverrideSharing);

  for (const ParameterPosition& flag : {kOverrideSharing, kShareOnline, kSharePublic, kShareOrganization}) {
    SetDefault(values, flag, false);
  }
  for (const ParameterPosition& text : {kServiceName, kCluster, kFolder}) SetDefault(values, text, std::string());
  SetDefault(values, kFolderType, std::string(upload::kFromDefinition));
  SetDefault(values, kStartup, true);

  if (override_changed) {
    if (!sharing_possible || (GetBooleanValue(values, kOverrideSharing) != true && !sharing_requested)) {
      EnableSharingParameters(values, false);
    } else {
      PopulateSharingGroups(values, portal_url);
      EnableSharingParameters(values, true);
    }
  }
  UpdateServerDependentParameters(values);
  // Sharing with anyone puts the item into the user's content.
  if (GetBooleanValue(values, kSharePublic) == true || GetBooleanValue(values, kShareOrganization) == true ||
      !GetStringList(values, kShareGroups).empty()) {
    SetValue(values, kShareOnline, true);
  }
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

bool GPUploadServiceDefinition::IsOnlineService(const std::string& portal_url) {
  if (portal_url.empty()) return false;
  JsonObject self;
  return SUCCEEDED(SharingAdmin(portal_url, RestConnection()).GetSelf(self)) && self["isPortal"] == JsonValue(false);
}

// A server that the portal does not federate may still be chosen: `UpdateMessages` takes back the error.
void GPUploadServiceDefinition::ListFederatedServers(IArray& values, const std::string& portal_url) {
  std::vector<std::string> servers;
  if (!portal_url.empty() && SUCCEEDED(SharingAdmin(portal_url, RestConnection()).GetFederatedServers(servers))) {
    PutDomain(values, kServer.index, MakeValueListDomain(servers));
  }
}

// The user's groups become the choices of `in_groups`, by title; the organisation names the choice of sharing with it.
void GPUploadServiceDefinition::PopulateSharingGroups(IArray& values, const std::string& portal_url) {
  group_ids_by_title_.clear();
  group_titles_by_id_.clear();
  const PortalConnection connection(portal_url);
  if (portal_url.empty() || !connection.IsSignedIn()) return;
  const SharingAdmin portal(portal_url, RestConnection());
  std::vector<PortalGroup> groups;
  if (FAILED(portal.GetUserGroups(connection.UserName(), groups))) return;
  std::vector<std::string> titles;
  for (const PortalGroup& group : groups) {
    if (group.id.empty() || group.title.empty()) continue;
    titles.push_back(group.title);
    group_ids_by_title_[group.title] = group.id;
    group_titles_by_id_[group.id] = group.title;
  }
  PutDomain(values, kShareGroups.index, MakeValueListDomain(titles));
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
  if (!server_changed && !folder_type_changed) return;
  const std::string server = GetTextValue(values, kServer);
  const bool new_folder = EqualsNoCase(GetTextValue(values, kFolderType), kNewFolder);
  if (server_changed) PutDomain(values, kCluster.index, {});
  PutDomain(values, kFolder.index, {});
  if (!server_changed && new_folder) return;
  if (server.empty()) return;

  if (upload::NamesPortal(server)) {
    if (!server_changed) return;
    EnableParameter(values, kOverrideSharing.index, true);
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
    for (const ParameterPosition& enabled : {kOverrideSharing, kCluster, kFolder, kFolderType, kStartup}) {
      EnableParameter(values, enabled.index, true);
    }
    if (std::vector<std::string> clusters; SUCCEEDED(admin.GetClusterNames(clusters))) {
      PutDomain(values, kCluster.index, MakeValueListDomain(clusters));
    }
  }
  if (new_folder) return;
  std::vector<std::string> folders{LoadString(StringId::kRootFolder)};
  if (std::vector<std::string> names; SUCCEEDED(admin.GetFolderNames(names))) {
    for (const std::string& name : names) {
      if (!name.empty() && !EqualsNoCase(name, "System") && !EqualsNoCase(name, "Utilities")) folders.push_back(name);
    }
  }
  PutDomain(values, kFolder.index, MakeValueListDomain(folders));
  // A folder that the list lacks is no choice of an existing folder.
  const std::string folder = GetTextValue(values, kFolder);
  if (folder_type_changed && !folder.empty() &&
      std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return EqualsNoCase(f, folder); })) {
    SetValue(values, kFolder, std::string());
  }
}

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
    if (portal_url.empty() || !PortalConnection(portal_url).IsSignedIn()) {
      SetWarningParameter(messages, kOverrideSharing.index, Message::kNotSignedInToPortal);
    }
  }
  const std::string path = GetTextValue(values, kDefinition);
  if (!EqualsNoCase(path, inspected_path_)) {
    inspected_path_ = path;
    upload::DefinitionCopy definition;
    inspected_overwrites_ = SUCCEEDED(definition.Inspect(path)) && definition.Manifest().overwrite;
  }
  if (inspected_overwrites_) {
    SetWarningParameter(messages, kDefinition.index, Message::kDefinitionOverwritesService, "");
  }
  // A server that the portal does not federate is still a server to publish on.
  for (const GPMessage& message : messages.All()) {
    if (message.parameter == kServer.index && message.code == static_cast<int>(Message::kNotInDomain)) {
      messages.ClearParameter(kServer.index);
      break;
    }
  }
  return S_OK;
}

HRESULT GPUploadServiceDefinition::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                       IGPMessages& messages) {
  if (ProfileFlag("DoNotUploadSD")) return S_OK;
  messages_ = &messages;
  sharing_logger_ = nullptr;
  job_name_.clear();

  const std::string server = GetTextValue(values, kServer);
  const bool portal = upload::NamesPortal(server);
  Overrides overrides = CollectOverrides(values, GroupIds(GetStringList(values, kShareGroups)));
  RETURN_IF_FAILED(CheckOverrideNames(overrides, messages));
  upload::DefinitionCopy definition;
  RETURN_IF_FAILED(definition.Inspect(GetTextValue(values, kDefinition)));
  if (!overrides.override_sharing) definition.ReadSharing(overrides);
  RETURN_IF_FAILED(definition.Apply(overrides));

  if (portal) return PublishThroughPortal(values, server, definition, overrides, cancel, messages);

  upload::ServerRoad road(definition, messages, cancel);
  return UploadThrough<upload::PublishedUrls>(
      road, server, definition, cancel,
      {.give_outputs =
           [&](const upload::PublishedUrls& urls) {
             SetValue(values, kSoapUrl, urls.soap);
             SetValue(values, kRestUrl, urls.rest);
             if (urls.cached_service) {
               SetValue(values, kCachedService, GetSOName(server, road.Admin(), road.ServicePath(), definition.Type()));
             }
           },
       .share =
           [&](const upload::PublishedUrls&, upload::UploadLog& log) {
             std::vector<std::string> item_ids;
             upload::UpdatePortalServiceItems(road.Admin(), road.ServicePath(), definition.Type(), definition,
                                              item_ids);
             return upload::ShareServiceItems(road.Admin(), road.ServicePath(), definition.Type(), overrides, messages,
                                              &log);
           }});
}

HRESULT GPUploadServiceDefinition::PublishThroughPortal(IArray& values, const std::string& portal_url,
                                                        upload::DefinitionCopy& definition,
                                                        const upload::Overrides& overrides, ITrackCancel* cancel,
                                                        IGPMessages& messages) {
  upload::PortalRoad road(definition, messages, cancel);
  return UploadThrough<upload::HostedItems>(
      road, portal_url, definition, cancel,
      {.give_outputs =
           [&](const upload::HostedItems& items) {
             SetValue(values, kMapServiceItemId, items.map_service_id);
             SetValue(values, kFeatureServiceItemId, items.feature_service_id);
             SetValue(values, kFeatureServiceUrl, items.feature_service_url);
             SetValue(values, kMapServiceUrl, items.map_service_url);
             SetValue(values, kLayerIdMap, items.layer_id_map);
             SetValue(values, kTableIdMap, items.table_id_map);
             SetValue(values, kVectorTileServiceId, items.vector_tile_service_id);
             SetValue(values, kVectorTileServiceUrl, items.vector_tile_service_url);
           },
       .share = [&](const upload::HostedItems& items, upload::UploadLog&) { return road.Share(items, overrides); }});
}

}  // namespace zandrel
