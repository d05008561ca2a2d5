#include "staging/stage/staging_run.h"

#include <algorithm>
#include <functional>

#include "module/display_texts.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/http/rest_connection.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/diagnostics/sharing_strings.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/locator.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/draft_analyzer.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/definitions/service_descriptions.h"
#include "platform/mapping/definitions/staging_version.h"
#include "platform/tiles/packages/item_info_file.h"
#include "staging/stage/document_data.h"
#include "staging/stage/font_staging.h"
#include "staging/stage/image_staging.h"
#include "staging/stage/item_info_staging.h"
#include "staging/stage/layer_lists.h"
#include "staging/stage/service_package.h"
#include "staging/stage/staging_folder.h"
#include "staging/stage/tiling_basemap.h"
#include "staging/stage/toolbox_staging.h"
#include "staging/stage/versioning_extension.h"
#include "staging/stage/zds_staging.h"

namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

constexpr ServerLogger kLog{"StageService.Execute"};

// The definition names the map that its service publishes, under the name that the map has when it is staged.
void SyncServiceInfoName(const Map& map, ManifestResource& resource) {
  if (!EqualsNoCase(map.name, resource.map_uri)) resource.map_uri = map.name;
}
constexpr char kSharingSection[] = "Sharing";
constexpr char kSource[] = "GPStageService::Execute()";
constexpr char kPackingSource[] = "GPStageService::CompressExplodedServicePackage()";
constexpr Duration kPauseBeforeSecondCompression{10000};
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

bool IsTrue(const Variant& value) { return value.IsString() && EqualsNoCase(value.Text(), "true"); }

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

// Services published from a map of a document. Geometry and search services mean nothing here: this server runs
// neither, and staging refuses their drafts before it reaches their document.
bool StagingRun::IsMapLike() const {
  switch (facts_.service_type) {
    case ServiceType::kGeometry:
    case ServiceType::kGlobe:
    case ServiceType::kMap:
    case ServiceType::kSearch:
    case ServiceType::kFeature:
    case ServiceType::kScene:
    case ServiceType::kVectorTile:
      return true;
    default:
      return false;
  }
}

// The draft's document, or for an image service without one the raster of its configuration.
void StagingRun::ReadSourceDocumentPath() {
  document_path_ = Manifest().FirstResource()->document_path;
  if (document_path_.IsEmpty() && facts_.service_type == ServiceType::kImage) {
    document_path_ = ConfigurationProperty("Path");
  }
}

// The source document, trimmed to the published map, saved in the run's own folder under its own file name.
HRESULT StagingRun::PrepareDocument() {
  const ManifestResource* resource = Manifest().FirstResource();
  if (!resource) return FailWithMessage(Message::kInvalidDraft, E_FAIL);
  const FileSystemPath source = resource->document_path;
  // A globe document has one globe, which a draft need not name.
  const bool default_map = resource->map_uri.empty() && facts_.service_type == ServiceType::kGlobe;
  if (resource->map_uri.empty() && !default_map) {
    return Fail(E_FAIL, "The draft does not say which map of its document to publish.");
  }
  if (source.IsEmpty() || FAILED(MapDocument::Load(source, document_))) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kCannotOpenDocument, SharingEntryType::kError);
    return FailWithMessage(Message::kCannotOpenSourceDocument, E_FAIL);
  }
  const Map* published = default_map ? &document_.maps.front() : document_.FindMap(resource->map_uri);
  if (!published) return Fail(E_FAIL, "The draft's document has no map '{}'.", resource->map_uri);
  Map map = *published;
  if (const std::string name = Manifest().TextProperty("OverWriteMapName"); !name.empty()) map.name = name;
  InstallTilingBasemap(map);
  Log(SharingString::kPreparingDocument);
  // Maps of this platform carry no elevation surface, so a map or feature service has none to drop.
  if (facts_.service_type == ServiceType::kFeature || facts_.service_type == ServiceType::kScene) {
    SetServiceProvider(map, Manifest().properties);
  }
  RETURN_IF_FAILED(KeepListedLayers(map, draft_.TextProperty(Constants::c_layerList, kManifest),
                                    draft_.TextProperty(Constants::c_tableList, kManifest)));
  ApplyCreditsAndDescription(map);
  ForceGeographicSpatialReference(map);
  SyncServiceInfoName(map, *Manifest().FirstResource());
  document_.maps = {map};

  if (const std::string thumbnail = Manifest().TextProperty("ThumbnailPath"); !thumbnail.empty()) {
    thumbnail_path_ = thumbnail;
  } else if (const FileSystemPath beside = request_.draft.Parent() / "Thumbnail.png"; beside.IsFile()) {
    thumbnail_path_ = beside;
  }

  if (drop_elements_only_) return document_.Save(source);
  RETURN_IF_FAILED(run_folder_.Create());
  document_path_ = run_folder_.Path() / (source.BaseName() + ".msd");
  RETURN_IF_FAILED(document_.Save(document_path_));
  Log(SharingString::kDocumentPrepared);
  return S_OK;
}

// Tiles, and vector tiles, are drawn from the map in their own spatial reference, when that is Web Mercator or WGS
// 1984: the map and its extents take it, and so does the extent of the first tiles to make.
void StagingRun::InstallTilingBasemap(Map& map) {
  if (!Manifest().tiling_scheme) return;
  const ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  const TilingBasemapDraft draft{
      .kind = Manifest().kind,
      .draft_type = configuration ? ServiceTypeFromText(configuration->Type(), false) : std::nullopt,
      .service_type = facts_.service_type,
      .cached = EqualsNoCase(draft_.TextProperty(Constants::c_isCached, kServiceProperties), "true")};
  if (!InstallsTilingBasemap(draft)) return;
  const SpatialReference& tiling = Manifest().tiling_scheme->tiling.spatial_reference;
  if (!UseTilingSpatialReference(map, tiling) || !Manifest().caching_info) return;
  Envelope& extent = Manifest().caching_info->extent;
  const PreservedErrorInfo preserved;
  if (Envelope projected; !extent.IsEmpty() && SUCCEEDED(Project(extent, tiling, projected))) extent = projected;
}

// A scene on the globe is served in geographic coordinates, but by a map service, which draws it flat.
void StagingRun::ForceGeographicSpatialReference(Map& map) {
  const ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (configuration && ServiceTypeFromText(configuration->Type(), false) == ServiceType::kMap) return;
  UseGeographicSpatialReference(map);
}

// A portal's hosting server serves the layers as a feature service, which has no raster layers.
HRESULT StagingRun::PrepareForHostedFeatureService() {
  if (document_.maps.empty()) return Fail(E_FAIL, "The hosted feature service has no map to serve.");
  if (!staging::PrepareForHostedFeatureService(document_.maps.front())) return S_OK;
  return document_.Save(document_path_);
}

// A GP service's toolbox is named after the draft; a geocode service's locator lies in "v101" whatever the version.
// Both are staged for the portal's version.
// What a publishing call says of its item is what the published map says of itself.
void StagingRun::ApplyCreditsAndDescription(Map& map) const {
  const bool publishing = facts_.calling_context == CallingContext::kPublishing ||
                          facts_.calling_context == CallingContext::kPublishingAsService;
  const std::optional<ItemInfo>& item = draft_.Manifest().item_info;
  if (!publishing || !item) return;
  if (!item->description.empty()) map.description = item->description;
  if (!item->access_information.empty()) map.copyright = item->access_information;
}

void StagingRun::NameInPackageDocument() {
  const ServiceType type = facts_.service_type;
  std::string file = document_path_.FileName();
  if (type == ServiceType::kGP) {
    file = request_.draft.BaseName() + ".tbx";
    staging_version_ = ClampVersionToPortal(staging_version_, facts_.portal_version.value_or(""));
  }
  if (type == ServiceType::kImage) ApplyImageRenderingProvider();
  std::string relative = ServiceUtilities::GetInPackageFolderName(staging_version_) + "/" + file;
  if (type == ServiceType::kGeocode) {
    // The definition holds the locator only when it is copied: the publisher points the service at what the
    // resource names.
    in_package_path_ = staging_folder_ / "v101";
    staging_version_ = ClampVersionToPortal(staging_version_, facts_.portal_version.value_or(""));
    return;
  }
  Manifest().FirstResource()->in_package_path = relative;
  in_package_path_ = staging_folder_ / relative;
}

// The shared raster renderer gives its services no instances of their own.
void StagingRun::ApplyImageRenderingProvider() {
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (!EqualsNoCase(configuration->Provider(), "CorvaneRasterRendering")) return;
  configuration->SetProperty("MinInstances", 0);
  configuration->SetProperty("MaxInstances", 0);
}

// A definition names the runtime that it was staged for, and the server refuses one for the retired runtime. A draft
// that names none is staged for this one; an image service then renders on the shared raster renderer, as the
// server would run it anyway.
void StagingRun::StampCurrentProvider() {
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (!configuration || !configuration->Provider().empty() || !configuration->Property("provider").empty()) return;
  JsonObject service = configuration->Json();
  service.Set("provider", facts_.service_type == ServiceType::kImage ? "CorvaneRasterRendering" : kCurrentProvider);
}

std::string StagingRun::ConfigurationProperty(std::string_view name) const {
  const ServiceConfiguration* configuration = draft_.Manifest().FirstConfiguration();
  for (const JsonMember& member : configuration->Properties()) {
    if (EqualsNoCase(member.name, name)) return member.value.Text();
  }
  return "";
}

// Which data the definition takes with it: copies in the in-package folder, or by reference what stays in place.
void StagingRun::SetUpDataStoreHelper() {
  const bool has_server_connection = !draft_.TextProperty(Constants::c_serverConnectionString, kManifest).empty();
  DataCopyMode copy_mode = has_server_connection ? DataCopyMode::kUnregistered : DataCopyMode::kAll;
  if (has_server_connection && IsTargetServerReachable()) {
    if (!Manifest().by_reference) copy_mode = DataCopyMode::kAll;
  } else if (const Variant& include = draft_.Property(Constants::c_includeDataInSDFile, kManifest);
             include.IsString()) {
    copy_mode = EqualsNoCase(include.Text(), "true") ? DataCopyMode::kAll : DataCopyMode::kUnlisted;
  }
  // A portal's hosting server has no data but what the definition brings.
  data_copy_mode_ = facts_.server_type == ServerType::kHostingServer ? DataCopyMode::kAll : copy_mode;

  DataStoreHelper& helper = DataStoreHelper::Get();
  helper.Reset();
  helper.SetMode(data_copy_mode_);
  if (data_copy_mode_ == DataCopyMode::kUnregistered) {
    std::vector<RegisteredDataStore> databases, folders;
    if (GetRegisteredDataStores(databases, folders) == S_OK) {
      helper.SetDataStores(std::move(databases), std::move(folders));
    }
  }
}

// Only for a publishing call. The first warning and the first error are shown; the retired provider is replaced
// without a word.
int StagingRun::RunAnalyzers() {
  const bool publishing = facts_.calling_context == CallingContext::kPublishing ||
                          facts_.calling_context == CallingContext::kPublishingAsService;
  if (!publishing || GetRegInt("DontRunAnalyzers") != 0 || document_.maps.empty()) return 0;
  const PreservedErrorInfo preserved;
  if (!IsTargetServerReachable()) IgnoreFailure(AddMessage(GPMessageType::kWarning, Message::kCannotConnect));
  const JsonObject result = AnalyzeDraft(Manifest(), document_.maps[0]);
  if (const JsonArray warnings = result["warnings"].Elements(); warnings.Size() > 0) {
    IgnoreFailure(AddResourceMessage(GPMessageType::kWarning, Message::kDraftAnalyzerWarning, warnings[0].Text()));
  }
  std::vector<JsonValue> errors;
  for (const JsonValue& error : result["errors"].Elements()) errors.push_back(error);
  const auto retired = std::ranges::find_if(errors, [](const JsonValue& error) {
    return EqualsNoCase(error["code"].Text(), AnalyzerCode::kRetiredProvider);
  });
  if (retired != errors.end()) {
    errors.erase(retired);
    if (ServiceConfiguration* configuration = Manifest().FirstConfiguration()) {
      configuration->SetProperty("provider", kCurrentProvider);
    }
  }
  if (errors.empty()) return 0;
  // The message ends the sentence itself.
  std::string text = fmt::format("{} {}", errors[0]["code"].Text(), errors[0]["message"].Text());
  while (text.ends_with('.')) text.pop_back();
  IgnoreFailure(AddResourceMessage(Message::kDraftAnalyzerErrors, text));
  return static_cast<int>(errors.size());
}

HRESULT StagingRun::ConsolidateData() {
  Log(SharingString::kConsolidatingData);
  switch (facts_.service_type) {
    case ServiceType::kGeocode:
      return StageLocator(data_copy_mode_ != DataCopyMode::kUnlisted);
    case ServiceType::kGeoData:
    case ServiceType::kQX:
      return StageByReference();
    case ServiceType::kGP:
      return StageToolbox();
    case ServiceType::kImage:
      return StageImage();
    default:
      break;
  }
  // Leaving in place every workspace that the document uses is staging by reference.
  if (data_copy_mode_ == DataCopyMode::kUnlisted) return StageDocumentByReference();
  Log(facts_.service_type == ServiceType::kFeature ? SharingString::kStagingFeatureService
      : facts_.service_type == ServiceType::kGlobe ? SharingString::kStagingGlobeService
                                                   : SharingString::kStagingMapService);
  RETURN_IF_FAILED(in_package_path_.Parent().CreateDirectories());
  const Consolidation consolidation{.staging_folder = staging_folder_,
                                    .in_package_folder = ServiceUtilities::GetInPackageFolderName(staging_version_),
                                    .cancel = cancel_};
  if (const HRESULT hr = ConsolidateDocumentData(document_, consolidation, Manifest()); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kConsolidationFailed, SharingEntryType::kError);
    return hr;
  }
  return document_.Save(in_package_path_);
}

// Judged on the source data, before any of it is copied.
void StagingRun::ApplyVersioningSOE() {
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  if (document_.maps.empty() || !configuration) return;
  const PreservedErrorInfo preserved;
  const VersioningCandidate candidate{.map = document_.maps[0],
                                      .server_type = facts_.server_type,
                                      .is_map_service = facts_.service_type == ServiceType::kMap,
                                      .configuration = *configuration};
  EnableVersioningSOE(candidate, [&](std::string_view reason) {
    sharing_log_.Log(job_name_, SharingEntryType::kInformation, SharingProcessStatus::kInProgress, reason,
                     "GPStageService::EnableVersioningSOE()");
  });
}

// The fonts of a map service's labels that the target server lacks travel beside the staged document. Without an
// answer from the server, every font that may travel does. Nothing here fails the staging: the server then draws with
// a font of its own, and message 1472 says so once.
void StagingRun::StageFonts() {
  if (facts_.service_type != ServiceType::kMap || document_.maps.empty()) return;
  const PreservedErrorInfo preserved;
  std::vector<MapFont> fonts;
  if (FAILED(CollectMapFonts(document_.maps[0], fonts)) || fonts.empty()) return;
  ServerFonts server_fonts;
  ServerConnectionName server;
  const bool knows_server_fonts = GetRegInt("AlwaysStageFonts") != 1 && SUCCEEDED(GetTargetServerConnection(server)) &&
                                  SUCCEEDED(LoadServerFonts(server, messages_sink_, server_fonts));
  const FontSelection selection = SelectFontsToStage(fonts, knows_server_fonts ? &server_fonts : nullptr);
  bool all_copied = true;
  IgnoreFailure(CopyFontFiles(selection.to_stage, in_package_path_.Parent(), all_copied));
  if (selection.left_out_type1 || !all_copied)
    IgnoreFailure(AddMessage(GPMessageType::kWarning, Message::kFontNotStaged));
}

// Geodata and QX services, whose data the server reads where it is; the in-package folder stays empty.
HRESULT StagingRun::StageByReference() {
  Log(SharingString::kStagingByReference);
  RETURN_IF_FAILED((staging_folder_ / ServiceUtilities::GetInPackageFolderName(staging_version_)).CreateDirectories());
  return facts_.service_type == ServiceType::kGeoData ? StageGeodataByReference() : S_OK;
}

// The one geodatabase of a geodata service, by reference. A service that only the server holds is a replica there.
HRESULT StagingRun::StageGeodataByReference() {
  ServiceManifest& manifest = Manifest();
  const std::string connection = ConfigurationProperty("ConnectionString");
  const std::string secured_connection = SecuredConnectionString(connection);
  if (const Variant& server_only = manifest.properties["IsServerOnlyGeodataService"];
      server_only.IsBoolean() && server_only.AsBool().value_or(false)) {
    if (ManifestResource* resource = manifest.FirstResource()) resource->dataset_ids.clear();
    DatabaseElement database;
    database.id = NewElementId();
    database.name = "replicatedDatabase";
    database.in_package_name = database.name;
    database.by_reference = true;
    database.target_factory = WorkspaceFactoryProgID(WorkspaceKind::kEnterprise);
    database.target_connection_string = secured_connection;
    manifest.databases.push_back(std::move(database));
    return S_OK;
  }
  std::string path = manifest.FirstResource() ? manifest.FirstResource()->document_path : "";
  if (path.empty()) path = ConfigurationProperty("FilePath");
  WorkspacePtr workspace;
  if (!path.empty()) {
    if (FAILED(Workspace::Open(path, workspace, WorkspaceAccess::kReadOnly))) {
      return Fail(E_FAIL, "The geodata service's geodatabase '{}' cannot be opened.", path);
    }
  } else if (!connection.empty()) {
    if (FAILED(Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly))) {
      return Fail(E_FAIL, "The geodata service's enterprise geodatabase cannot be opened.");
    }
  } else {
    return Fail(E_FAIL,
                "The geodata service names no geodatabase: neither a document, nor FilePath, nor "
                "ConnectionString.");
  }
  DatabaseElement database;
  database.id = NewElementId();
  database.by_reference = true;
  database.catalog_path = path.empty() ? secured_connection : workspace->Path().Text();
  ZandrelHelper::GetWorkspaceDisplayPath(workspace->Path().Text(), database.name);
  database.in_package_name = database.name;
  database.source_factory = WorkspaceFactoryProgID(workspace->Kind());
  if (!database.source_factory.ends_with(".1")) database.source_factory += ".1";
  database.source_connection_string = path.empty() ? secured_connection : "DATABASE=" + workspace->Path().Text();
  database.target_factory = database.source_factory;
  database.target_connection_string = database.source_connection_string;
  if (ManifestResource* resource = manifest.FirstResource()) resource->dataset_ids.clear();
  // The service is to serve what the draft's document names, also when its configuration says nothing.
  if (ConfigurationProperty("FilePath").empty() && connection.empty()) {
    manifest.FirstConfiguration()->SetProperty("FilePath", workspace->Path().Text());
  }
  manifest.databases.push_back(std::move(database));
  return S_OK;
}

// By value the data of the toolbox's tasks is copied beside the staged toolbox; by reference it stays.
HRESULT StagingRun::StageToolbox() {
  const bool by_reference = data_copy_mode_ == DataCopyMode::kUnlisted;
  Log(by_reference ? SharingString::kStagingByReference : SharingString::kStagingGPService);
  Toolbox toolbox;
  const ToolboxStaging staging{.source = document_path_,
                               .staged = in_package_path_,
                               .staging_folder = staging_folder_,
                               .by_reference = by_reference};
  if (document_path_.IsEmpty()) return Fail(E_FAIL, "The draft names no toolbox to publish.");
  if (const HRESULT hr = StageGPService(staging, Manifest(), toolbox); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kConsolidationFailed, SharingEntryType::kError);
    return hr;
  }
  return SaveAsToolboxes(toolbox, in_package_path_);
}

HRESULT StagingRun::StageImage() {
  Log(SharingString::kStagingImageService);
  const ImageStaging staging{.staging_folder = staging_folder_,
                             .staged = in_package_path_,
                             .by_reference = data_copy_mode_ == DataCopyMode::kUnlisted};
  if (const HRESULT hr = StageImageService(staging, Manifest()); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    Log(SharingString::kConsolidationFailed, SharingEntryType::kError);
    return hr;
  }
  // The publisher points the service at what the resource names: only a raster that travels.
  if (!in_package_path_.IsFile()) Manifest().FirstResource()->in_package_path.clear();
  return S_OK;
}

// Points each layer and table of the staged document whose data lies in a data store registered with the target
// server at the server's own place for it. Nothing to do for data that the definition brings.
HRESULT StagingRun::RepointConnectionStrings() {
  if (facts_.service_type == ServiceType::kImage || !Manifest().by_reference) return S_OK;
  ServerConnectionName name;
  RETURN_IF_FAILED(GetTargetServerConnection(name));
  std::vector<RegisteredDataStore> databases, folders;
  if (GetRegisteredDataStores(databases, folders) != S_OK) return S_OK;  // No server to ask.
  DataStoreHelper& helper = DataStoreHelper::Get();
  helper.SetDataStores(std::move(databases), std::move(folders));

  MapDocument staged;
  RETURN_IF_FAILED(MapDocument::Load(in_package_path_, staged));
  const auto repoint_data = [&](DataConnection& data) {
    if (!data.connection_string.empty()) {
      const DataStoreMatch match = helper.FindDataStore({.connection_string = data.connection_string});
      if (match.found && !match.server.empty()) data.connection_string = match.server;
    } else if (!data.path.IsEmpty() && data.path.IsWithin(staging_folder_) == false) {
      const DataStoreMatch match = helper.MatchFolder(data.path);
      if (match.found && !match.server.empty() && match.server != match.client) {
        data.path = match.server + data.path.Text().substr(FileSystemPath(match.client).Text().size());
      }
    }
  };
  const std::function<void(Layer&)> repoint = [&](Layer& layer) {
    for (Layer& child : layer.layers) repoint(child);
    repoint_data(layer.data);
    for (DataConnection& source : layer.sources) repoint_data(source);
  };
  for (Map& map : staged.maps) {
    for (Layer& layer : map.layers) repoint(layer);
    for (Layer& table : map.tables) repoint(table);
  }
  return staged.Save(in_package_path_);
}

// By value a locator is copied into "v101" with its reference data, unless the server reaches its folder; by reference
// it stays. A locator that stays is pointed at the server's copy of its workspace, when a registered store holds it.
HRESULT StagingRun::StageLocator(bool by_value) {
  Log(SharingString::kStagingLocator);
  ServiceConfiguration* configuration = Manifest().FirstConfiguration();
  std::string name = Trim(configuration->Property("Locator"));
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".loc")) name.resize(name.size() - 4);
  if (name.empty()) return Fail(E_FAIL, "The geocode service's configuration names no Locator.");
  const std::string path = configuration->Property("LocatorWorkspacePath");
  const std::string connection = configuration->Property("LocatorWorkspaceConnectionString");
  if (path.empty() && connection.empty()) {
    return Fail(E_FAIL, "The geocode service's configuration says neither where its locator is nor in which database.");
  }
  const WorkspaceLocation workspace{.path = path, .connection_string = path.empty() ? connection : ""};
  DataStoreHelper& helper = DataStoreHelper::Get();
  if (by_value && !helper.IsRegistered(workspace)) {
    if (path.empty()) return Fail(E_FAIL, "A locator is copied only from a folder, not from a database.");
    FileSystemPath source;
    RETURN_IF_FAILED(FileSystemPath(path).Child(name + ".loc", source));
    const FileSystemPath folder = staging_folder_ / "v101";
    RETURN_IF_FAILED(folder.CreateDirectories());
    RETURN_IF_FAILED(CopyLocator(source, folder / source.FileName()));
    if (ManifestResource* resource = Manifest().FirstResource()) resource->in_package_path = "v101";
    configuration->SetProperty("LocatorWorkspacePath", "");
    configuration->SetProperty("Locator", name);
    configuration->RemoveProperty("LocatorWorkspaceConnectionString");
    return S_OK;
  }
  // Without a registered store that holds it, the locator is left as the draft has it.
  const DataStoreMatch match = helper.FindDataStore(workspace);
  if (!match.found) return S_OK;
  if (!path.empty()) {
    configuration->SetProperty("LocatorWorkspacePath", match.server + FileSystemPath(path).Text().substr(
                                                                          FileSystemPath(match.client).Text().size()));
  } else {
    configuration->SetProperty("LocatorWorkspaceConnectionString", match.server);
  }
  return S_OK;
}

// Once in a run. Only a server named by the draft, or a portal's hosting server, is a target.
HRESULT StagingRun::GetTargetServerConnection(ServerConnectionName& name) {
  if (target_server_) {
    name = *target_server_;
    return S_OK;
  }
  ServerConnectionName found;
  if (facts_.server_type == ServerType::kHostingServer) {
    RETURN_IF_FAILED(
        GetHostedServer(found, EqualsNoCase(portal_url_, Constants::c_noPortalConnection) ? "" : portal_url_));
  } else if (facts_.server_type == ServerType::kServer) {
    const std::string connection = draft_.TextProperty(Constants::c_serverConnectionString, kManifest);
    if (connection.empty()) return Fail(E_FAIL, "The draft names no server to stage for.");
    RETURN_IF_FAILED(ServerConnectionName::FromFile(connection, found));
  } else {
    return Fail(E_FAIL, "A draft of this server type has no target server.");
  }
  if (found.IsEmpty()) return Fail(E_FAIL, "The target server was not found.");
  target_server_ = found;
  name = std::move(found);
  return S_OK;
}

// Without a publishing call, or without a server to reach, there is nothing to fail.
bool StagingRun::IsTargetServerReachable() {
  if (facts_.calling_context == CallingContext::kServer) return true;
  if (draft_.TextProperty(Constants::c_serverConnectionString, kManifest).empty()) return true;
  const PreservedErrorInfo preserved;
  ServerConnectionName name;
  ServerConnection connection;
  return SUCCEEDED(GetTargetServerConnection(name)) && SUCCEEDED(ServerConnection::Open(name, connection));
}

// S_FALSE when there is no target server to ask. The registry value TestDataStore names a file of data store items,
// as the server lists them, that stands for the server's.
HRESULT StagingRun::GetRegisteredDataStores(std::vector<RegisteredDataStore>& databases,
                                            std::vector<RegisteredDataStore>& folders) {
  std::vector<DataStoreItem> items;
  if (const std::string test =
          GetRegistryString(RegistryRoot::kCurrentUser, kSettingsKey, "TestDataStore").value_or("");
      !test.empty()) {
    std::string text;
    JsonObject json;
    RETURN_IF_FAILED(FileSystemPath(test).Read(text));
    RETURN_IF_FAILED(JsonObject::Parse(text, json));
    for (const JsonValue& item : json["items"].Elements()) items.push_back({item.Members()});
  } else {
    const PreservedErrorInfo preserved;
    ServerConnectionName name;
    ServerConnection connection;
    if (FAILED(GetTargetServerConnection(name)) || FAILED(ServerConnection::Open(name, connection))) return S_FALSE;
    if (FAILED(ServerAdmin(connection).ListDataStoreItems("/", items))) return S_FALSE;
  }
  for (const DataStoreItem& item : items) {
    const JsonValue info = item.json["info"];
    if (item.Kind() == DataStoreKind::kFolder) {
      folders.push_back({.id = item.Id(), .path = info["path"].Text(), .client_path = info["clientPath"].Text()});
    } else if (item.Kind() == DataStoreKind::kEnterpriseDatabase) {
      databases.push_back({.id = item.Id(),
                           .connection_string = item.ConnectionString(),
                           .client_connection_string = info["clientConnectionString"].Text()});
    }
  }
  return S_OK;
}

HRESULT StagingRun::StageDocumentByReference() {
  Log(SharingString::kStagingByReference);
  RETURN_IF_FAILED(in_package_path_.Parent().CreateDirectories());
  RETURN_IF_FAILED(RecordDocumentDataByReference(document_, Manifest()));
  return document_.Save(in_package_path_);
}

// A geoprocessing service is offered as a web tool.
void StagingRun::AddWebToolTypeKeywords() {
  if (facts_.service_type != ServiceType::kGP || !Manifest().item_info) return;
  std::vector<std::string>& keywords = Manifest().item_info->type_keywords;
  keywords.push_back("Web Tool");
  keywords.push_back("Geoprocessing Service");
}

HRESULT StagingRun::WriteServiceFiles() {
  ServiceManifest& manifest = Manifest();
  manifest.kind = ManifestKind::kStaged;
  if (manifest.id.empty()) manifest.id = NewElementId();  // Its package is known by it.
  manifest.host_name = MachineName();
  manifest.properties.Remove(Constants::c_serverConnectionString);
  manifest.properties.Remove("ThumbnailPath");
  if (EqualsNoCase(portal_url_, Constants::c_noPortalConnection) ||
      GetRegInt("EnablePublishingToStandaloneServers") != 0) {
    manifest.properties.Remove("SDCreator");
  }
  const bool force_descriptions = IsTrue(manifest.properties["forceServiceDescriptionGeneration"]);
  RETURN_IF_FAILED(WriteServiceDefinitionFiles(staging_folder_, manifest));
  // A portal's hosting server serves these as they are. A scene service serves its layers from their cache, and is
  // not described.
  const bool describe =
      force_descriptions || (facts_.server_type == ServerType::kHostingServer &&
                             facts_.service_type != ServiceType::kGP && facts_.service_type != ServiceType::kScene);
  if (!describe) return S_OK;
  return WriteServiceDescriptions(staging_folder_, in_package_path_, *manifest.FirstConfiguration(), staging_version_);
}

HRESULT StagingRun::StageThumbnail() { return StagePackageItemInfo(ItemStagingOf()); }

HRESULT StagingRun::StageMetadata() { return staging::StageMetadata(ItemStagingOf(), Manifest()); }

ItemStaging StagingRun::ItemStagingOf() const {
  return {.staging_folder = staging_folder_,
          .run_folder = run_folder_.Path(),
          .document = document_path_,
          .map = document_.maps.empty() ? nullptr : &document_.maps.front(),
          .thumbnail = thumbnail_path_,
          .draws_thumbnail = facts_.calling_context == CallingContext::kPublishing ||
                             facts_.calling_context == CallingContext::kPublishingAsService};
}

// The item takes from the map's metadata what the draft leaves empty.
void StagingRun::FillItemInfoFromMetadata() {
  if (document_.maps.empty() || document_.maps.front().metadata.empty() || !Manifest().item_info) return;
  const PreservedErrorInfo preserved;
  MetadataXml metadata;
  if (SUCCEEDED(MetadataXml::Parse(document_.maps.front().metadata, metadata))) {
    staging::FillItemInfoFromMetadata(metadata, *Manifest().item_info);
  }
}

// The package takes the place of the definition, and of its staging folder.
HRESULT StagingRun::CreateServicePackage() {
  // A folder that cannot be written is used all the same, so that the package fails there with its own error.
  std::string caching_folder;
  const bool writable = GetTileCachePath(draft_, caching_folder);
  if (!caching_folder.empty() && sharing_log_.IsActive()) {
    const SharingString code =
        writable ? SharingString::kTileCachingFolderUsed : SharingString::kTileCachingFolderNotWritable;
    sharing_log_.Log(job_name_, SharingEntryType::kInformation, SharingProcessStatus::kInProgress,
                     fmt::format(fmt::runtime(GetSharingString(code)), caching_folder),
                     "GPStageService::GetTileCachePath()");
  }
  Log(SharingString::kCreatingPackage, SharingEntryType::kInformation);
  const PackageStaging staging{.draft = draft_,
                               .facts = facts_,
                               .document = document_path_,
                               .run_folder = run_folder_.Path(),
                               .tile_caching_folder = caching_folder,
                               .cancel = cancel_,
                               .messages = &messages_sink_,
                               .overwrite_output = request_.overwrite_output};
  FileSystemPath package = request_.output;
  const HRESULT hr = staging::CreateServicePackage(staging, package);
  if (SUCCEEDED(hr)) request_.output = package;
  return hr;
}

HRESULT StagingRun::Compress() {
  kLog.Log(LogLevel::kDetail, LogCode::kDetail, "About to compress {} into {}", staging_folder_.Text(),
           request_.output.Text());
  DumpServiceConfiguration();
  Log(SharingString::kCompressing, SharingEntryType::kInformation, kPackingSource);
  // The portal stages an item's data for its hosting server, which unpacks the definition at once in the same job: it
  // is the same kind of archive as every other, packed with the codec's least effort.
  const kelmSevenZip::ArchiveFormat format = facts_.calling_context == CallingContext::kPortal
                                                 ? kelmSevenZip::ArchiveFormat::k7zFastest
                                                 : kelmSevenZip::ArchiveFormat::k7z;
  if (SUCCEEDED(CompressExplodedServicePackage(staging_folder_, staging_version_, request_.output, format))) {
    return S_OK;
  }
  kLog.LogErrorInfo("Compression failed. Will attempt a second time", E_FAIL);
  Sleep(kPauseBeforeSecondCompression);
  if (SUCCEEDED(CompressExplodedServicePackage(staging_folder_, staging_version_, request_.output, format))) {
    return S_OK;
  }
  kLog.Log(LogLevel::kError, LogCode::kError, "Second compression failed too. Bailing out");
  Log(SharingString::kCompressionFailed, SharingEntryType::kError, kPackingSource);
  IgnoreFailure(request_.output.Delete());
  return FailWithMessage(Message::kCannotCompressDefinition, E_FAIL);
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
