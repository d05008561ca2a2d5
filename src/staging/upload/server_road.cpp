#include "staging/upload/server_road.h"

#include "platform/client/admin/gp_service_sharing.h"
#include "platform/client/http/http.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/client/portal/sharing_admin.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/mapping/definitions/service_constants.h"
#include "resources/string_table.h"
#include "staging/upload/name_check.h"
#include "staging/upload/refusal.h"

namespace zandrel::upload {
namespace {

constexpr char kPublishingTools[] = "System/PublishingTools";
constexpr char kPublishTask[] = "PublishServiceDefinition";
constexpr char kPublishOptions[] = R"({"buildInitialCache":false})";
constexpr std::string_view kPublishingKey = R"(Software\Kelm\Quarnel\Publishing)";
constexpr Duration kPollInterval{1000};
// A server that publishes within the request is given this long for it.
constexpr Duration kSyncPublishTimeout{600'000};
constexpr Duration kBeforeSyncCall{500};
// Status reads that may fail in a row before the job is given up.
constexpr int kMaxStatusFailures = 10;
constexpr double kLowestServerVersion = 10.6;
constexpr char kLogSource[] = "GPUploadServiceDefinition::PublishToQuellmere()";
constexpr char kShareSource[] = "GPUploadServiceDefinition::ShareWithVanu()";

int64_t UploadPartSize() {
  const int64_t configured =
      GetRegistryInteger(RegistryRoot::kCurrentUser, kPublishingKey, "UploadPartSizeInBytes").value_or(-1);
  return configured > 0 ? configured : ServerAdmin::kDefaultUploadPartSize;
}

// The text of a sharing string, with the detail in brackets, as error 2901 shows it.
std::string SharingText(SharingString code, std::string_view detail = {}) {
  std::string text(GetSharingString(code));
  if (!detail.empty()) text += fmt::format(" ({})", detail);
  return text;
}

// The job has published the service, so a request for its results that fails is tried again as a status read is: a
// run that gave up here would say that the publishing failed, and its rerun would find the service there. An answer
// without results is not asked again.
HRESULT ReadResults(const GPServer& server, const std::string& job_id, std::vector<GPData>& results) {
  for (int failures = 0;; ++failures) {
    const HRESULT hr = server.GetJobOutputs(job_id, {"out_soap_svc_url", "out_rest_svc_url"}, results);
    if (hr == E_UNEXPECTED) return Fail(hr, "ERROR: server's publishing job didn't return a result object.");
    if (SUCCEEDED(hr) || failures == kMaxStatusFailures) return hr;
    Sleep(kPollInterval);
  }
}

// The values of the job "PublishServiceDefinition": the uploaded item, no configuration overwrite, and the options.
std::vector<GPData> PublishJobValues(std::string_view item_id) {
  return {std::string(item_id), std::string(), std::string(kPublishOptions)};
}

}  // namespace

HRESULT OpenServer(std::string_view text, ServerConnection& connection) {
  ServerConnectionName name;
  if (IsUrl(text)) {
    PropertySet properties;
    properties.Set("url", std::string(text));
    properties.Set("UseSSOIdentityIfPortalOwned", true);
    RETURN_IF_FAILED(ServerConnectionName::FromProperties(properties, name));
  } else {
    RETURN_IF_FAILED(ServerConnectionName::FromFile(FileSystemPath(text), name));
  }
  return ServerConnection::Open(name, connection);
}

HRESULT ShareServiceItems(const ServerAdmin& admin, std::string_view service, std::string_view type,
                          const Overrides& overrides, IGPMessages& messages, UploadLog* log) {
  const bool asked = overrides.share_public || overrides.share_organization || !overrides.group_ids.empty();
  if (!asked) return S_OK;
  UploadLog no_log;
  if (!log) log = &no_log;
  log->Information(SharingString::kSharingItems, kShareSource);
  std::string portal_url;
  if (FAILED(admin.GetPortalUrl(portal_url)) || !PortalConnection(portal_url).IsSignedIn()) {
    messages.AddWarning(Message::kNotSignedInToPortal);
    return S_OK;
  }
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(service, type, configuration));
  const SharingAdmin portal(portal_url, RestConnection());
  const AccessLevel level = overrides.share_public         ? AccessLevel::kEveryone
                            : overrides.share_organization ? AccessLevel::kOrganization
                                                           : AccessLevel::kOwner;
  for (const ServicePortalItem& item : configuration.PortalItems()) {
    std::optional<FoundPortalItem> found;
    std::vector<std::string> refused;
    if (FAILED(portal.SearchItem(item.id, "id", "", found)) || !found ||
        FAILED(portal.ShareItem(found->item["owner"].Text(), item.id, level, overrides.group_ids, refused))) {
      messages.AddWarning(fmt::format("{} {}", GetSharingString(SharingString::kCannotShareItem), item.id));
      log->Error(SharingString::kCannotShareItem, kShareSource, item.id);
      continue;
    }
    if (!refused.empty()) {
      messages.AddWarning(
          fmt::format("{} {} ({})", GetSharingString(SharingString::kCannotShareItem), item.id, Join(refused, ", ")));
    }
  }
  return S_OK;
}

HRESULT ServerRoad::Connect(std::string_view server) {
  ServerConnection connection;
  if (const HRESULT hr = OpenServer(server, connection); FAILED(hr)) {
    const std::string why = GetErrorDescription();
    return Refuse(messages_, hr, Message::kSharingFailed, SharingText(SharingString::kCannotConnectToServer, why));
  }
  admin_ = ServerAdmin(connection);
  RETURN_IF_FAILED(CheckPortalOfPublishingCall());
  switch (definition_.TargetKind()) {
    case ServerType::kServer:
      break;
    case ServerType::kHostingServer:
    case ServerType::kOnline:
      // Staged for a portal, and sent to a server: it goes to the server.
      messages_.AddWarning(std::string(GetSharingString(SharingString::kServerKindDiffers)));
      break;
    default:
      return Fail(E_FAIL, "A definition of server type {} is not uploaded; it is published where it was staged.",
                  static_cast<int>(definition_.TargetKind()));
  }
  const bool has_portal = !definition_.Manifest().TextProperty(ServiceConstants::c_portalURL).empty() &&
                          !EqualsNoCase(definition_.Manifest().TextProperty(ServiceConstants::c_portalURL),
                                        ServiceConstants::c_noPortalConnection);
  if (!has_portal && !EqualsNoCase(GetGlobalProfileString("Sharing", "SkipConfigurationValidation", "false"), "true") &&
      connection.Version() >= 0 && connection.Version() < kLowestServerVersion) {
    return Refuse(messages_, E_FAIL, Message::kSharingFailed,
                  fmt::format("{} (Current server version {:.2f})", GetSharingString(SharingString::kServerTooOld),
                              connection.Version()));
  }
  return S_OK;
}

// A publishing call from a client is made for the portal that the client is signed in to: a server of another portal
// is not published on.
HRESULT ServerRoad::CheckPortalOfPublishingCall() const {
  if (definition_.Calling() != CallingContext::kPublishing) return S_OK;
  const std::string active = PortalConnection().ActivePortalUrl();
  std::string portal_url;
  {
    const PreservedErrorInfo preserved;
    IgnoreFailure(admin_.GetPortalUrl(portal_url));
  }
  if (active.empty() || portal_url.empty() || EqualsNoCase(portal_url, ServiceConstants::c_noPortalConnection) ||
      IsSameUrl(active, portal_url)) {
    return S_OK;
  }
  return Refuse(messages_, E_FAIL, Message::kSharingFailed, SharingText(SharingString::kPortalDiffers, portal_url));
}

std::string ServerRoad::ServicePath() const {
  const std::string& folder = definition_.Folder();
  return folder.empty() ? definition_.ServiceName() : fmt::format("{}/{}", folder, definition_.ServiceName());
}

HRESULT ServerRoad::CheckTarget() {
  RETURN_IF_FAILED(CheckNames());
  RETURN_IF_FAILED(CheckServiceExists());
  return EnsureFolder();
}

HRESULT ServerRoad::CheckNames() {
  const auto check = [&](std::string_view name, NameKind kind) { return CheckName(name, kind, messages_); };
  RETURN_IF_FAILED(check(definition_.ServiceName(), NameKind::kService));
  if (const std::string portal_folder = definition_.Manifest().TextProperty("PortalFolderName");
      !portal_folder.empty()) {
    RETURN_IF_FAILED(check(portal_folder, NameKind::kPortalFolder));
  }
  if (!definition_.Folder().empty()) RETURN_IF_FAILED(check(definition_.Folder(), NameKind::kServerFolder));
  return S_OK;
}

// A server that does not say whether the service stands, as it does not to a user who may not administer it, is taken
// to have none: its publishing job refuses a service that stands and that the definition does not overwrite, and the
// steps that follow tell such a user what they may not do.
HRESULT ServerRoad::CheckServiceExists() {
  bool exists = false;
  {
    const PreservedErrorInfo preserved;
    if (FAILED(admin_.ServiceExists(ServicePath(), definition_.Type(), exists))) exists = false;
  }
  if (!exists || definition_.Manifest().overwrite) return S_OK;
  return Refuse(messages_, E_FAIL, Message::kServiceAlreadyExists, ServicePath());
}

HRESULT ServerRoad::EnsureFolder() {
  const std::string& folder = definition_.Folder();
  if (folder.empty()) return S_OK;
  // Folders that cannot be listed are none: the making of the folder then says why it cannot be made.
  std::vector<std::string> folders;
  {
    const PreservedErrorInfo preserved;
    IgnoreFailure(admin_.GetFolderNames(folders));
  }
  for (const std::string& existing : folders) {
    if (EqualsNoCase(existing, folder)) return S_OK;
  }
  if (const HRESULT hr = admin_.CreateFolder(folder); FAILED(hr)) {
    return Refuse(messages_, hr, Message::kSharingFailed,
                  SharingText(SharingString::kCannotCreateServerFolder, folder) + ' ' + GetErrorDescription());
  }
  return S_OK;
}

HRESULT ServerRoad::Publish(const FileSystemPath& file, PublishedUrls& urls) {
  std::string portal_url;
  {
    const PreservedErrorInfo preserved;
    IgnoreFailure(admin_.GetPortalUrl(portal_url));
  }
  const bool has_portal = !portal_url.empty() && !EqualsNoCase(portal_url, ServiceConstants::c_noPortalConnection);
  LogStart(has_portal);
  RETURN_IF_FAILED(CheckMayShareGPService());
  UploadProgress& progress = *progress_;
  std::string item_id;
  RETURN_IF_FAILED(UploadDefinition(file, item_id));
  progress.StepProgress({}, LoadString(StringId::kDataTransferComplete));

  // The upload is taken back wherever no job takes it, so that a road that stops short leaves nothing on the server.
  const auto drop_upload = [&](HRESULT hr) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(admin_.DeleteUpload(item_id));
    return hr;
  };
  if (const HRESULT hr = CheckTrackCancel(cancel_, messages_); FAILED(hr)) return drop_upload(hr);
  GPServer server;
  GPExecutionType execution = GPExecutionType::kAsynchronous;
  if (const HRESULT hr = OpenPublishingTools(server, execution); FAILED(hr)) return drop_upload(hr);
  progress.StepProgress(LoadString(StringId::kSendingDataToServer));

  PublishedUrls published;
  const HRESULT hr = execution == GPExecutionType::kAsynchronous
                         ? RunPublishJobAsync(server, item_id, progress, published)
                         : RunPublishJobSyncWithProgress(server, item_id, progress, published);
  if (FAILED(hr)) {
    if (!handed_over_) IgnoreFailure(drop_upload(hr));
    log_->Error(SharingString::kPublishingJobFailed, kLogSource, GetErrorDescription());
    return hr;
  }
  progress.StepProgress();
  if (!EqualsNoCase(definition_.Manifest().TextProperty(ServiceConstants::c_returnURLsInGPResults), "FALSE")) {
    urls.soap = published.soap;
    urls.rest = published.rest;
  }
  const std::string& type = definition_.Type();
  // A definition staged for the online service names no service of this server's caches.
  urls.cached_service = definition_.TargetKind() != ServerType::kOnline &&
                        (EqualsNoCase(type, "MapServer") || EqualsNoCase(type, "ImageServer")) &&
                        EqualsNoCase(definition_.Configuration().Property("isCached"), "true");
  progress.CompleteProgress();
  log_->Information(has_portal ? SharingString::kPublishedOnServer : SharingString::kPublishedOnStandaloneServer,
                    kLogSource);
  return S_OK;
}

void ServerRoad::LogStart(bool has_portal) {
  if (EqualsNoCase(definition_.Type(), "GeocodeServer")) {
    log_->Information(SharingString::kPublishingGeocodeService, {});
    return;
  }
  log_->Information(has_portal ? SharingString::kPublishingOnServer : SharingString::kPublishingOnStandaloneServer,
                    kLogSource);
}

// A geoprocessing service runs code of its publisher's on the server, so the portal that owns the server decides who
// may publish one. A server reached with an account of its own is published on as that account.
HRESULT ServerRoad::CheckMayShareGPService() const {
  if (!EqualsNoCase(definition_.Type(), ServiceType::kGPServer)) return S_OK;
  const ServerConnectionName& name = admin_.Connection().Name();
  // A connection file without an account names its portal; a server named by its URL is reached as the user of the
  // portal that is signed in to.
  const std::string portal_url = !name.portal_url.empty()                 ? name.portal_url
                                 : name.identity == CurrentUserIdentity() ? PortalConnection().ActivePortalUrl()
                                                                          : std::string();
  if (portal_url.empty()) return S_OK;
  const std::string user_name = PortalConnection(portal_url).UserName();
  if (user_name.empty() || ServiceUtilities::CanShareGPServer(admin_, name.url, user_name)) return S_OK;
  ClearErrorInfo();
  messages_.AddError(Message::kCannotShareGPService);
  return E_FAIL;
}

HRESULT ServerRoad::UploadDefinition(const FileSystemPath& file, std::string& item_id) {
  if (const HRESULT hr = admin_.CheckTakesUploads(); FAILED(hr)) {
    const std::string why = GetErrorDescription();
    log_->Error(SharingString::kCannotReachUploads, kLogSource, why);
    return Fail(hr, "{} {}", GetSharingString(SharingString::kCannotReachUploads), why);
  }
  if (const HRESULT hr = admin_.Upload(file, item_id, UploadPartSize(), cancel_); FAILED(hr)) {
    const std::string why = GetErrorDescription();
    log_->Error(SharingString::kCannotUploadDefinition, kLogSource, why);
    return Fail(hr, "{} {}", GetSharingString(SharingString::kCannotUploadDefinition), why);
  }
  return S_OK;
}

HRESULT ServerRoad::OpenPublishingTools(GPServer& server, GPExecutionType& execution) const {
  static constexpr char kCannotOpen[] =
      "ERROR: unable to connect to publishing tools service. Verify the service is up and running.";
  if (FAILED(GPServer::Open(admin_.Connection(), kPublishingTools, server))) return Fail(E_FAIL, kCannotOpen);
  if (const HRESULT hr = server.GetExecutionType(execution); FAILED(hr)) return Fail(hr, kCannotOpen);
  return S_OK;
}

HRESULT ServerRoad::RunPublishJobAsync(const GPServer& server, const std::string& item_id, UploadProgress& progress,
                                       PublishedUrls& urls) {
  progress.StepProgress(LoadString(StringId::kSendingDataToServer));
  std::string job_id;
  if (const HRESULT hr = server.SubmitJob(kPublishTask, PublishJobValues(item_id), job_id); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    if (!job_id.empty()) IgnoreFailure(server.CancelJob(job_id));
    return hr;
  }
  handed_over_ = true;
  progress.SetProgressorSwitch(false);
  progress.StepProgress(LoadString(StringId::kProcessingDataOnServer));
  RETURN_IF_FAILED(FollowJob(server, job_id));
  std::vector<GPData> results;
  RETURN_IF_FAILED(ReadResults(server, job_id, results));
  if (results.size() >= 2) urls = {.soap = ToText(results[0]), .rest = ToText(results[1])};
  return S_OK;
}

// This host keeps no window message queue, so nothing is pumped around the one call.
HRESULT ServerRoad::RunPublishJobSyncWithProgress(GPServer& server, const std::string& item_id,
                                                  UploadProgress& progress, PublishedUrls& urls) {
  progress.SetProgressorSwitch(false);
  Sleep(kBeforeSyncCall);
  // The server may still be publishing from the upload when the call fails for want of an answer.
  handed_over_ = true;
  const HRESULT hr = RunPublishJobSync(server, item_id, urls);
  progress.SetProgressorSwitch(true);
  return hr;
}

HRESULT RunPublishJobSync(GPServer& server, std::string_view item_id, PublishedUrls& urls) {
  const Duration previous = server.Timeout();
  server.SetTimeout(kSyncPublishTimeout);
  GPResult result;
  const HRESULT hr = server.Execute(kPublishTask, PublishJobValues(item_id), result);
  server.SetTimeout(previous);
  if (FAILED(hr)) {
    const std::string why = GetErrorDescription();
    return Fail(hr, "ERROR: execution of publish job failed on the server.{}", why.empty() ? "" : " " + why);
  }
  if (result.values.size() >= 2) urls = {.soap = ToText(result.values[0]), .rest = ToText(result.values[1])};
  return S_OK;
}

// The job's errors stay errors, and whatever else it writes reaches the user as a warning.
void ServerRoad::RelayMessages(const std::vector<JobMessage>& messages, size_t& relayed) {
  for (; relayed < messages.size(); ++relayed) {
    const JobMessage& message = messages[relayed];
    if (message.IsError()) {
      messages_.AddError(E_FAIL, message.description);
    } else {
      messages_.AddWarning(message.description);
    }
  }
}

HRESULT ServerRoad::FollowJob(const GPServer& server, const std::string& job_id) {
  JobStatus status = JobStatus::kSubmitted;
  size_t relayed = 0;
  int failures = 0;
  while (IsUnderway(status)) {
    Sleep(kPollInterval);
    if (std::vector<JobMessage> messages; SUCCEEDED(server.GetJobMessages(job_id, messages))) {
      RelayMessages(messages, relayed);
    }
    if (const HRESULT hr = server.GetJobStatus(job_id, status); FAILED(hr)) {
      if (++failures > kMaxStatusFailures) {
        messages_.AddError(Message::kNoJobStatus);
        return hr;
      }
      Sleep(kPollInterval);
      status = JobStatus::kSubmitted;
      continue;
    }
    failures = 0;
    // A job that has ended is past a cancel: cancelling it would report a failure while its service stands, and a
    // rerun would find the name taken.
    if (IsUnderway(status) && IsCancelled(cancel_)) {
      messages_.AddMessage(Message::kCancelled);
      IgnoreFailure(server.CancelJob(job_id));
      return Fail(E_FAIL, "The publishing job was cancelled.");
    }
  }
  if (std::vector<JobMessage> messages; SUCCEEDED(server.GetJobMessages(job_id, messages))) {
    RelayMessages(messages, relayed);
  }
  if (status == JobStatus::kSucceeded) return S_OK;
  return Fail(E_FAIL, "ERROR: the server's publishing job didn't succeed.");
}

}  // namespace zandrel::upload
