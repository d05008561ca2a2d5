#include "staging/upload/upload_service_definition.h"

#include "platform/client/admin/invalid_names.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_constants.h"
#include "resources/string_table.h"
#include "staging/upload/portal_road.h"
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

Overrides CollectOverrides(IArray& values) {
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
    for (const std::string& group : GetStringList(values, kShareGroups)) {
      if (!group.empty()) overrides.group_ids.push_back(group);
    }
    // Sharing with anyone puts the item into the user's content.
    overrides.share_online |= overrides.share_public || overrides.share_organization || !overrides.group_ids.empty();
  }
  return overrides;
}

// A name with refused characters fails with error 1397, which shows the name and those characters.
HRESULT CheckName(std::string_view name, NameKind kind, IGPMessages& messages) {
  const std::string refused = GetInvalidCharsInName(name, kind);
  if (refused.empty()) return S_OK;
  messages.AddError(Message::kNameHasInvalidCharacters, name, refused);
  return Fail(E_FAIL, "The name '{}' holds characters that the server refuses ({}).", name, refused);
}

// The names that the user typed, before any file is read or written.
HRESULT CheckOverrideNames(const Overrides& overrides, IGPMessages& messages) {
  if (!overrides.service_name.empty())
    RETURN_IF_FAILED(CheckName(overrides.service_name, NameKind::kService, messages));
  if (!overrides.folder.empty() && !EqualsNoCase(overrides.folder, upload::kRootFolderChoice) &&
      !EqualsNoCase(overrides.folder_type, upload::kFromDefinition)) {
    RETURN_IF_FAILED(CheckName(overrides.folder, NameKind::kServerFolder, messages));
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

// A staged package lies beside its draft, as ".sd", ".vtpk", ".tpkx" or ".tpk", or in the draft's tile caching folder.
HRESULT FindPackageToUpload(const upload::DefinitionCopy& definition, FileSystemPath& file) {
  FileSystemPath base = definition.Source();
  if (definition.Draft()) {
    const std::string folder = definition.Manifest().TextProperty(ServiceConstants::c_tileCachingPath);
    if (!folder.empty()) base = FileSystemPath(folder) / definition.Source().FileName();
  }
  for (const char* extension : {".sd", ".vtpk", ".tpkx", ".tpk"}) {
    file = base.WithExtension(extension);
    if (file.IsFile()) return S_OK;
  }
  return Fail(E_FAIL, "There is no file to upload at '{}'.", file.Text());
}

// The re-packed copy of an extracted definition, or the package as it is.
HRESULT FileToUpload(upload::DefinitionCopy& definition, FileSystemPath& file) {
  return definition.IsExtracted() ? definition.Repack(file) : FindPackageToUpload(definition, file);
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
  if (!HasValue(values, kFolderType)) SetValue(values, kFolderType, std::string(upload::kFromDefinition));
  const bool override_sharing = GetBooleanValue(values, kOverrideSharing).value_or(false);
  for (const ParameterPosition& share : {kShareOnline, kSharePublic, kShareOrganization, kShareGroups}) {
    EnableParameter(values, share.index, override_sharing);
  }
  // Sharing with anyone puts the item into the user's content.
  if (GetBooleanValue(values, kSharePublic).value_or(false) ||
      GetBooleanValue(values, kShareOrganization).value_or(false) || !GetStringList(values, kShareGroups).empty()) {
    SetValue(values, kShareOnline, true);
  }

  const std::string server = GetTextValue(values, kServer);
  const std::string folder_type = GetTextValue(values, kFolderType);
  if (server.empty() || (server == listed_server_ && EqualsNoCase(folder_type, listed_folder_type_))) return S_OK;
  const bool server_changed = server != listed_server_;
  listed_server_ = server;
  listed_folder_type_ = folder_type;
  ServerConnection connection;
  if (FAILED(upload::OpenServer(server, connection))) return S_OK;  // Validation tells why.
  const ServerAdmin admin(connection);
  if (std::vector<std::string> clusters; server_changed && SUCCEEDED(admin.GetClusterNames(clusters))) {
    PutDomain(values, kCluster, MakeValueListDomain(clusters));
  }
  if (EqualsNoCase(folder_type, kNewFolder)) {
    PutDomain(values, kFolder, {});
    return S_OK;
  }
  std::vector<std::string> folders{LoadString(StringId::kRootFolder)};
  if (std::vector<std::string> names; SUCCEEDED(admin.GetFolderNames(names))) {
    for (const std::string& name : names) {
      if (!name.empty() && !EqualsNoCase(name, "System") && !EqualsNoCase(name, "Utilities")) folders.push_back(name);
    }
  }
  PutDomain(values, kFolder, MakeValueListDomain(folders));
  // A folder that the list lacks is no choice of an existing folder.
  const std::string folder = GetTextValue(values, kFolder);
  if (EqualsNoCase(folder_type, "EXISTING") && !folder.empty() &&
      std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return EqualsNoCase(f, folder); })) {
    SetValue(values, kFolder, std::string());
  }
  return S_OK;
}

HRESULT GPUploadServiceDefinition::UpdateMessages(IArray& values, IGPEnvironmentManager&, IGPMessages& messages) {
  const PreservedErrorInfo preserved;
  const std::string path = GetTextValue(values, kDefinition);
  if (!EqualsNoCase(path, inspected_path_)) {
    inspected_path_ = path;
    upload::DefinitionCopy definition;
    inspected_overwrites_ = SUCCEEDED(definition.Inspect(path)) && definition.Manifest().overwrite;
  }
  if (inspected_overwrites_)
    SetWarningParameter(messages, kDefinition.index, Message::kDefinitionOverwritesService, "");
  return S_OK;
}

HRESULT GPUploadServiceDefinition::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                       IGPMessages& messages) {
  if (ProfileFlag("DoNotUploadSD")) return S_OK;
  messages_ = &messages;
  sharing_logger_ = nullptr;
  job_name_.clear();

  Overrides overrides = CollectOverrides(values);
  RETURN_IF_FAILED(CheckOverrideNames(overrides, messages));
  upload::DefinitionCopy definition;
  RETURN_IF_FAILED(definition.Inspect(GetTextValue(values, kDefinition)));
  if (!overrides.override_sharing) definition.ReadSharing(overrides);
  RETURN_IF_FAILED(definition.Apply(overrides));

  const std::string server = GetTextValue(values, kServer);
  if (upload::NamesPortal(server)) return PublishThroughPortal(values, server, definition, overrides, cancel, messages);

  upload::ServerRoad road(definition, messages, cancel);
  RETURN_IF_FAILED(road.Connect(server));
  RETURN_IF_FAILED(road.CheckTarget());

  FileSystemPath file;
  RETURN_IF_FAILED(FileToUpload(definition, file));
  const bool delete_after_upload = DeleteAfterUpload(definition.Manifest());

  upload::PublishedUrls urls;
  RETURN_IF_FAILED(road.Publish(file, urls));
  SetValue(values, kSoapUrl, urls.soap);
  SetValue(values, kRestUrl, urls.rest);
  if (urls.cached_service) SetValue(values, kCachedService, urls.rest);
  if (delete_after_upload && definition.Source().IsFile()) RETURN_IF_FAILED(definition.Source().Delete());
  std::vector<std::string> item_ids;
  upload::UpdatePortalServiceItems(road.Admin(), road.ServicePath(), definition.Type(), definition, item_ids);
  return upload::ShareServiceItems(road.Admin(), road.ServicePath(), definition.Type(), overrides, messages);
}

HRESULT GPUploadServiceDefinition::PublishThroughPortal(IArray& values, const std::string& portal_url,
                                                        upload::DefinitionCopy& definition,
                                                        const upload::Overrides& overrides, ITrackCancel* cancel,
                                                        IGPMessages& messages) {
  upload::PortalRoad road(definition, messages, cancel);
  RETURN_IF_FAILED(road.Connect(portal_url));
  RETURN_IF_FAILED(road.CheckTarget());
  FileSystemPath file;
  RETURN_IF_FAILED(FileToUpload(definition, file));
  const bool delete_after_upload = DeleteAfterUpload(definition.Manifest());

  upload::HostedItems items;
  RETURN_IF_FAILED(road.Publish(file, items));
  SetValue(values, kMapServiceItemId, items.map_service_id);
  SetValue(values, kFeatureServiceItemId, items.feature_service_id);
  SetValue(values, kFeatureServiceUrl, items.feature_service_url);
  SetValue(values, kMapServiceUrl, items.map_service_url);
  SetValue(values, kLayerIdMap, items.layer_id_map);
  SetValue(values, kTableIdMap, items.table_id_map);
  SetValue(values, kVectorTileServiceId, items.vector_tile_service_id);
  SetValue(values, kVectorTileServiceUrl, items.vector_tile_service_url);
  if (delete_after_upload && definition.Source().IsFile()) RETURN_IF_FAILED(definition.Source().Delete());
  return road.Share(items, overrides);
}

}  // namespace zandrel
