#include "staging/stage/staging_run.h"

#include "platform/client/portal/portal_connection.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_constants.h"
#include "staging/stage/service_package.h"
#include "staging/stage/staging_folder.h"

namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

constexpr char kSharingSection[] = "Sharing";
constexpr char kSource[] = "GPStageService::Execute()";
// Below it, a standalone server cannot take what a publishing call stages.
constexpr double kOldestServerOfPublishingCalls = 10.6;
// The kinds of publishing requests that carry the service's name, which the sharing log then shows.
constexpr int kNamedRequestKinds[] = {SharingInfo::kPublishServiceKind, SharingInfo::kOverwriteServiceKind,
                                      SharingInfo::kStageServiceKind};

bool IsNamedRequest(int kind) {
  for (const int named : kNamedRequestKinds) {
    if (kind == named) return true;
  }
  return false;
}

}  // namespace

StagingRun::StagingRun(StagingRequest request, ITrackCancel* cancel, IGPMessages& messages)
    : request_(std::move(request)), cancel_(cancel), messages_sink_(messages) {
  messages_ = &messages_sink_;
}

HRESULT StagingRun::Execute() {
  if (const ComPtr<IStepProgressor> progressor = QueryAs<IStepProgressor>(cancel_)) {
    progressor->SetMessage(LoadString(StringId::kCreatingServiceDefinition));
  }
  RETURN_IF_FAILED(ReadDraft());
  OpenSharingLog();
  ChoosePortalUrl();
  RETURN_IF_FAILED(CheckPortalOfPublishingCall());
  RETURN_IF_FAILED(CheckServerVersion());
  RemoveFerrowServiceFlag();
  ChooseStagingVersion();
  RETURN_IF_FAILED(DeleteOutput());
  Log(SharingString::kStagingStarted);
  RETURN_IF_FAILED(RefuseUnstageableDrafts());
  RETURN_IF_FAILED(CreateStagingFolder(request_.output, messages_sink_, staging_folder_, staging_claim_));
  if (IsRelationalFeatureService()) {
    // It writes the definition itself, and keeps no staging folder.
    const HRESULT hr = StageFeatureServiceDefinition();
    IgnoreFailure(staging_folder_.DeleteTree());
    staging_claim_.Release();
    DataStoreHelper::Get().Reset();
    return hr;
  }
  const HRESULT hr = StageIntoFolder();
  RemoveStagingFolder(staging_folder_);
  // A folder that the setting keeps is the user's from here on.
  staging_claim_.Release();
  DataStoreHelper::Get().Reset();
  return hr;
}

// Before the staging folder.

HRESULT StagingRun::ReadDraft() {
  if (request_.draft.IsEmpty()) return FailWithMessage(Message::kCannotReadParameter, E_FAIL);
  // The sharing log is opened only for a draft that can be read, so that a bad one leaves no file.
  if (FAILED(ServiceDraft::Load(request_.draft, draft_))) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  if (FAILED(ReadDraftFacts(draft_, facts_))) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  if (!facts_.portal_version && GetServerEnvironment()) {
    // A server knows its portal to be of its own release.
    facts_.portal_version = ServiceUtilities::GetPortalFromTolvarVersion(kelmTolvarVersionCurrent);
  } else if (!facts_.portal_version && !facts_.portal_url.empty() &&
             !EqualsNoCase(facts_.portal_url, Constants::c_noPortalConnection)) {
    ReadPortalInfo();
  }
  return S_OK;
}

// Outside a server the manifest's portal tells whether it is a portal, and its version, to whoever is signed in to it;
// to anybody else only its version. One that does not answer leaves both unknown.
void StagingRun::ReadPortalInfo() {
  const PreservedErrorInfo preserved;
  JsonObject self;
  if (FAILED(RestConnection().Get(SharingUrl(facts_.portal_url) + "/portals/self", self))) {
    if (const std::string version = GetPortalVersion(facts_.portal_url); !version.empty()) {
      facts_.portal_version = version;
    }
    return;
  }
  if (const std::string version = self["currentVersion"].Text(); !version.empty()) facts_.portal_version = version;
  if (const std::optional<bool> is_portal = self["isPortal"].AsBool()) facts_.is_portal = is_portal;
}

// The sharing log lies beside the draft. A run without one goes on.
void StagingRun::OpenSharingLog() {
  draft_.FillSharingInfo(sharing_);
  const PreservedErrorInfo preserved;
  if (FAILED(sharing_log_.Open(request_.draft.Text() + ".log"))) return;
  sharing_logger_ = &sharing_log_;
  job_name_ = IsNamedRequest(sharing_.kind) ? facts_.service_name : "";
}

void StagingRun::ChoosePortalUrl() {
  portal_url_ = sharing_.portal_url;
  if (portal_url_.empty()) portal_url_ = draft_.TextProperty(Constants::c_portalURL, kManifest);
  if (portal_url_.empty()) portal_url_ = Constants::c_noPortalConnection;
  drop_elements_only_ = EqualsNoCase(draft_.TextProperty(Constants::c_stagingDropElementsOnly, kManifest), "True");
}

// A publishing call from a client stages for the portal that the client is signed in to; one made as a service names
// its portal, which every later step is given.
HRESULT StagingRun::CheckPortalOfPublishingCall() {
  if (facts_.calling_context != CallingContext::kPublishing || portal_url_.empty() ||
      EqualsNoCase(portal_url_, Constants::c_noPortalConnection)) {
    return S_OK;
  }
  const std::string active = PortalConnection().ActivePortalUrl();
  const auto bare = [](std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
  };
  if (EqualsNoCase(bare(active), bare(portal_url_))) return S_OK;
  Log(SharingString::kPortalDiffers, SharingEntryType::kError);
  return Fail(E_FAIL, "The draft was made for the portal '{}', and the portal signed in to is {}.", portal_url_,
              active.empty() ? "none" : "'" + active + "'");
}

HRESULT StagingRun::CheckServerVersion() {
  if (EqualsNoCase(GetGlobalProfileString(kSharingSection, "SkipConfigurationValidation", "false"), "true")) {
    return S_OK;
  }
  const bool publishing = facts_.calling_context == CallingContext::kPublishing ||
                          facts_.calling_context == CallingContext::kPublishingAsService;
  const double version = facts_.server_version;
  if (!EqualsNoCase(portal_url_, Constants::c_noPortalConnection) || !publishing || version <= 0 ||
      version >= kOldestServerOfPublishingCalls) {
    return S_OK;
  }
  RETURN_IF_FAILED(AddResourceMessage(
      Message::kSharingFailed,
      fmt::format("{} (Current server version {:.2f})", GetSharingString(SharingString::kServerTooOld), version)));
  return Fail(E_FAIL, "The target server is of release {:.2f}.", version);
}

// Only a service that another product serves as a feature service keeps the flag.
void StagingRun::RemoveFerrowServiceFlag() {
  if (facts_.service_type == ServiceType::kFeature) return;
  if (facts_.service_type == ServiceType::kMap && HasEnabledFeatureServer()) return;
  draft_.RemoveProperty(Constants::c_isFerrowService, kServiceProperties);
}

void StagingRun::ChooseStagingVersion() {
  const std::vector<StagingVersionDecision> decisions = staging::ChooseStagingVersion({
      .parameter = request_.staging_version,
      .manifest_version = facts_.manifest_version,
      .is_image_service = facts_.service_type == ServiceType::kImage,
      .portal_version = facts_.portal_version.value_or(""),
      .is_portal = facts_.is_portal.value_or(false),
      .server_type = facts_.server_type,
      .cook_tiles_locally = facts_.cook_tiles_locally,
  });
  for (const StagingVersionDecision& decision : decisions) {
    staging_version_ = decision.version;
    LogStagingVersion(decision.source);
  }
}

HRESULT StagingRun::DeleteOutput() {
  if (!request_.output.IsFile()) return S_OK;
  if (!request_.overwrite_output) {
    return Fail(E_FAIL, "The output '{}' exists. Delete it, or let the tool overwrite outputs.",
                request_.output.Text());
  }
  return request_.output.Delete();
}

// Roads that no staging takes, refused before anything is written.
HRESULT StagingRun::RefuseUnstageableDrafts() {
  if (facts_.cook_tiles_locally) {
    std::string extension;
    return PackageExtension(draft_, facts_, extension);
  }
  const std::string type = draft_.Manifest().FirstConfiguration()->Type();
  switch (facts_.service_type) {
    case ServiceType::kGeometry:
    case ServiceType::kSearch:
    case ServiceType::kVectorTile:
      return Fail(E_FAIL, "A {} is not staged into a service definition.", type);
    case ServiceType::kFeature:
      // A server's feature service is the feature access of a map service.
      if (facts_.server_type != ServerType::kHostingServer && facts_.server_type != ServerType::kZds) {
        return Fail(E_FAIL,
                    "A feature service is staged only for a portal's hosting server; stage a map service "
                    "with feature access for a server.");
      }
      return S_OK;
    default:
      return S_OK;
  }
}

// In the staging folder.

HRESULT StagingRun::StageIntoFolder() {
  const ServiceType type = facts_.service_type;
  // A geodata service names its database in its configuration, and a QX service has no data.
  const bool has_resource = type != ServiceType::kGeoData && type != ServiceType::kQX;
  if (has_resource && !Manifest().FirstResource()) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  // What a request for a server says of its item goes with the document to the publisher.
  if (has_resource && facts_.calling_context == CallingContext::kServer && sharing_.kind != SharingInfo::kNoKind) {
    Manifest().FirstResource()->item = sharing_.item;
  }
  if (IsMapLike()) {
    RETURN_IF_FAILED(PrepareDocument());
  } else if (has_resource) {
    ReadSourceDocumentPath();
  }
  RETURN_IF_FAILED(CheckTrackCancel(cancel_, messages_sink_));
  SetUpDataStoreHelper();
  // The analyzers' messages say what is wrong. A draft that makes no definition is judged all the same.
  if (RunAnalyzers() > 0) return E_FAIL;
  if (drop_elements_only_) return S_OK;  // The source document was trimmed in place, and is all there is to do.
  if (facts_.cook_tiles_locally) return CreateServicePackage();
  if (has_resource) NameInPackageDocument();
  // Judged above as the draft has it, so that a publishing call is told of its raster layers.
  if (facts_.service_type == ServiceType::kFeature && facts_.server_type == ServerType::kHostingServer) {
    RETURN_IF_FAILED(PrepareForHostedFeatureService());
  }
  ApplyVersioningSOE();
  RETURN_IF_FAILED(ConsolidateData());
  StageFonts();
  // Servers behind older portals do not re-point the connections themselves.
  if (facts_.portal_version && !facts_.portal_version->empty() &&
      ServiceUtilities::LessThanVersion(*facts_.portal_version, "4.2")) {
    RETURN_IF_FAILED(RepointConnectionStrings());
  }
  RETURN_IF_FAILED(CheckTrackCancel(cancel_, messages_sink_));
  AddWebToolTypeKeywords();
  FillItemInfoFromMetadata();
  StampCurrentProvider();
  RETURN_IF_FAILED(WriteServiceFiles());
  const bool packs_item =
      type == ServiceType::kMap || (type == ServiceType::kFeature && facts_.server_type == ServerType::kHostingServer);
  if (packs_item) RETURN_IF_FAILED(StageThumbnail());
  RETURN_IF_FAILED(StageMetadata());
  return Compress();
}

bool StagingRun::IsRelationalFeatureService() const {
  return facts_.service_type == ServiceType::kFeature && facts_.server_type == ServerType::kZds;
}

// The map, converted and judged, becomes the ".zds" file; the draft, which it replaces, is deleted.
HRESULT StagingRun::StageFeatureServiceDefinition() {
  const HRESULT hr = WriteRelationalDefinition();
  if (SUCCEEDED(hr)) return request_.draft.Delete();
  std::string codes;
  if (CountPrepareErrors(analyzer_results_, &codes) > 0) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(AddResourceMessage(Message::kDraftAnalyzerErrors, codes));
  }
  return hr;
}

HRESULT StagingRun::WriteRelationalDefinition() {
  const ManifestResource* resource = Manifest().FirstResource();
  if (!resource) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  const FileSystemPath source = resource->document_path;
  MapDocument document;
  if (source.IsEmpty() || FAILED(MapDocument::Load(source, document))) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kCannotOpenDocument, SharingEntryType::kError);
    return FailWithMessage(Message::kCannotOpenSourceDocument, E_FAIL);
  }
  RETURN_IF_FAILED(run_folder_.Create());
  CMSDCreator creator(document, Manifest());
  RETURN_IF_FAILED(creator.Convert(run_folder_.Path() / (source.BaseName() + ".msd"),
                                   draft_.TextProperty(Constants::c_layerList, kManifest),
                                   draft_.TextProperty(Constants::c_tableList, kManifest)));
  RETURN_IF_FAILED(creator.Analyze(analyzer_results_));
  if (const int errors = CountPrepareErrors(analyzer_results_); errors > 0) {
    return Fail(E_FAIL, "The analysis of the map found {} error{}.", errors, errors == 1 ? "" : "s");
  }
  return CZDSPublisher(creator.DocumentPath(), Manifest()).CreateZDSFile(request_.output);
}

// For the developers of peers: a copy of each configuration that is packed.
void StagingRun::DumpServiceConfiguration() {
  if (!EqualsNoCase(GetGlobalProfileString(kSharingSection, "DumpJSON", "false"), "true")) return;
  const std::string target = GetGlobalProfileString(kSharingSection, "DumpJSONPath");
  const FileSystemPath configuration = staging_folder_ / kServiceConfigurationFile;
  if (target.empty() || !configuration.IsFile()) return;
  const PreservedErrorInfo preserved;
  IgnoreFailure(configuration.CopyTo(target));
}

HRESULT StagingRun::FailWithMessage(Message message, HRESULT hr) {
  const PreservedErrorInfo preserved;
  IgnoreFailure(AddMessage(GPMessageType::kError, message));
  return hr;
}

void StagingRun::Log(SharingString code, SharingEntryType type, std::string_view source) {
  const SharingProcessStatus status =
      type == SharingEntryType::kError ? SharingProcessStatus::kFailed : SharingProcessStatus::kInProgress;
  sharing_log_.Log(job_name_, type, status, GetSharingString(code), source.empty() ? kSource : source);
}

void StagingRun::LogStagingVersion(StringId source) {
  if (!sharing_log_.IsActive()) return;
  const StringId purpose = facts_.cook_tiles_locally ? StringId::kPackaging : StringId::kStaging;
  sharing_log_.Log(
      job_name_, SharingEntryType::kInformation, SharingProcessStatus::kInProgress,
      FormatString(StringId::kUsingStagingVersion, ServiceUtilities::kelmTolvarVersion2String(staging_version_),
                   LoadString(purpose), LoadString(source)),
      "GPStageService::LogStagingVersion()");
}

bool StagingRun::HasEnabledFeatureServer() const {
  const ServiceConfiguration* configuration = draft_.Manifest().FirstConfiguration();
  const std::optional<ServiceExtension> extension =
      configuration ? configuration->FindExtension("FeatureServer") : std::nullopt;
  return extension && extension->enabled;
}

}  // namespace zandrel::staging
