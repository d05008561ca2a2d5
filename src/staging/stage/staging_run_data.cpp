#include <algorithm>

#include "module/display_texts.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/locator.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/draft_analyzer.h"
#include "platform/mapping/definitions/service_constants.h"
#include "staging/stage/document_data.h"
#include "staging/stage/font_staging.h"
#include "staging/stage/image_staging.h"
#include "staging/stage/staging_run.h"
#include "staging/stage/toolbox_staging.h"
#include "staging/stage/versioning_extension.h"

// The run's data: what the definition copies, what it leaves in place, and where the server finds what stays.
namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

}  // namespace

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

HRESULT StagingRun::StageDocumentByReference() {
  Log(SharingString::kStagingByReference);
  RETURN_IF_FAILED(in_package_path_.Parent().CreateDirectories());
  RETURN_IF_FAILED(RecordDocumentDataByReference(document_, Manifest()));
  return document_.Save(in_package_path_);
}

}  // namespace zandrel::staging
