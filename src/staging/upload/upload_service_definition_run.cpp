#include <algorithm>
#include <functional>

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
#include "staging/upload/upload_parameters.h"
#include "staging/upload/upload_progress.h"
#include "staging/upload/upload_service_definition.h"

// The run of UploadServiceDefinition: the definition sent to a server or a portal, published and shared.
namespace zandrel {
namespace {

using namespace upload::parameters;
using upload::Overrides;

constexpr char kLogSource[] = "GPUploadServiceDefinition::Execute()";
// The kinds of publishing requests whose log entries carry the service's name.
constexpr int kNamedRequestKinds[] = {SharingInfo::kPublishServiceKind, SharingInfo::kOverwriteServiceKind};
constexpr char kSharingSection[] = "Sharing";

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
  // One progress for the run and its road, which goes on from the run's step.
  upload::UploadProgress progress(cancel);
  progress.StepProgress(LoadString(StringId::kPublishingServiceDefinition));
  road.SetProgress(progress);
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
