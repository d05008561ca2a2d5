/*
 * Runs the publish of one staged service from its manifest to a service on the server. Publish
 * first only reads and checks: server directories, publisher, manifest values, rights to the data.
 * It then makes the service by one of three roads, and gathers the URLs and admin information for
 * the result. The Do... methods are the points where a derived publisher adds its own work. Later
 * steps lean on state that earlier ones fill, such as server_dirs_, service_, server_config_ and
 * is_replacement_, so their order matters. Failures travel as HRESULT with error information,
 * which code that tolerates a failure has to clear.
 */
#include "publishing/pipeline/sd_publisher.h"

#include <algorithm>

#include "module/display_texts.h"
#include "module/hosting/system_services.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/workspace_factory.h"
#include "portal/names.h"
#include "publishing/pipeline/internal/pipeline_log.h"
#include "publishing/pipeline/log_masking.h"
#include "publishing/sdmapping/pub_sd.h"

namespace zandrel {

using namespace pipeline;

// The body reads the member and not the parameter, which has been moved from by then. A connection
// that is not open leaves quellmere_admin_ empty and is_tarrowind_ at its initial value; the
// constructor cannot return a failure, so Publish, GetServerProperties and GetManagedEgdb test
// quellmere_admin_ and report it.
SDPublisher::SDPublisher(ServerMsgMgr* msg_mgr, ServerConnection connection, FileSystemPath work_folder)
    : msg_mgr_(msg_mgr), server_connection_(std::move(connection)), work_folder_(std::move(work_folder)) {
  if (!server_connection_.IsOpen()) return;
  quellmere_admin_.emplace(server_connection_);
  is_tarrowind_ = server_connection_.IsTarrowind();
}

SDPublisher::~SDPublisher() = default;

// The configuration overwrite is put into the manifest here, before CacheManifestValues reads the
// service's name, type and properties from it. A derived publisher that replaces this step has to
// call it as well, or a given overwrite is passed over without a word.
HRESULT SDPublisher::DoPreProcessManifest() {
  const ServerLogger log("SDPublisher::DoPreProcessManifest");
  LogStarting(log);
  if (!config_overwrite_.empty()) RETURN_IF_FAILED(ApplyConfigOverwrite());
  LogEnding(log);
  return S_OK;
}

// The defaults from here on let a derived publisher fill in just the steps it needs: those that
// return an HRESULT succeed without doing anything, and those that ask a question answer no.
HRESULT SDPublisher::DoCacheManifestValues() { return S_OK; }
HRESULT SDPublisher::DoGetManagedStores() { return S_OK; }
HRESULT SDPublisher::DoSaveReplacedServiceInfo() { return S_OK; }
HRESULT SDPublisher::DoAfterSDExtraction() { return S_OK; }
HRESULT SDPublisher::DoUpdateConfiguration(ServiceConfiguration&) { return S_OK; }
bool SDPublisher::DoNeedsZippedInputFolderInTarrowind() { return false; }
HRESULT SDPublisher::DoUpdateGisResPathForTarrowind(ServiceConfiguration&) { return S_OK; }
void SDPublisher::DoAfterCreateConfiguration() {}
HRESULT SDPublisher::DoAfterCreateService() { return S_OK; }
HRESULT SDPublisher::DoUpdateItemInfo(TypeKeywordSet&) { return S_OK; }
HRESULT SDPublisher::DoUpdatePortalServiceItem() { return S_OK; }
HRESULT SDPublisher::DoReleaseServiceObjects() { return S_OK; }
HRESULT SDPublisher::DoDeleteInputFolderData(const FileSystemPath&) { return S_OK; }
// ReplacedServiceBackup::Commit asks this and DoKeepsExistingCache. With the default no, the
// backup of the replaced service is deleted; a publisher that answers yes here and no there leaves
// the backup in place, together with its cache.
bool SDPublisher::DoIsCached() { return false; }
bool SDPublisher::DoIsCachedKeepingExistingCache() { return false; }
bool SDPublisher::DoKeepsExistingCache() { return false; }

// Callers need not test whether options were given: without them they read a default-constructed
// set. That set is static, so the returned reference stays valid after the call.
const PublishOptions& SDPublisher::Options() const {
  static const PublishOptions kDefaults;
  return options_ ? *options_ : kDefaults;
}

// The result is written only when the service was made; on a failure before that the caller's
// object is left as it was. The two checks at the top come first because the later steps use the
// manifest and quellmere_admin_ without testing them again.
HRESULT SDPublisher::Publish(JsonObject& result) {
  const ServerLogger log("SDPublisher::Publish");
  LogStarting(log);
  if (!manifest_) return Fail(E_POINTER, "The publisher was given no manifest.");
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server's administration.");
  // The name that the publish takes is free again once it ends, whatever its end.
  const ScopeExit release_name([this] { name_lock_.Release(); });

  // Besides its checks this takes the name lock, in CacheManifestValuesBase, which is why the
  // release above is set up before the call: a check that fails after the lock was taken gives the
  // name back too.
  RETURN_IF_FAILED(PrepareCreation(log));
  // Nothing on the server has changed yet. The creation looks again between its steps, and takes back what it made
  // when it sees a cancel, as after a failure; once the service stands whole, the publish runs to its end.
  RETURN_IF_FAILED(CheckCancel(log));
  if (const HRESULT hr = CreateServiceWrapper(); FAILED(hr)) {
    log.Error("CreateServiceWrapper failed.");
    return hr;
  }

  // The service stands from here on, so no failure below is returned: a caller told of a failure
  // would take the service for not made. What goes wrong in building the result becomes a warning,
  // and the result may then lack that part.
  IgnoreFailure(AfterServiceCreation());
  const ServerLogger results_log("GenerateResults");
  if (FAILED(BuildServiceUrls())) ServerMsgMgr::LogStepErrorAsWarning(results_log, "BuildServiceUrls");
  if (FAILED(PushAdminConfigInfoAsResult())) {
    ServerMsgMgr::LogStepErrorAsWarning(results_log, "PushAdminConfigInfoAsResult");
  }
  // The exchange leaves an empty object in result_, so nothing of this publish's result stays
  // behind in the publisher.
  result = std::exchange(result_, JsonObject());
  LogEnding(log);
  return S_OK;
}

// Without a message manager there is nobody to cancel the job, and the answer is to go on. A
// cancel comes back as the failure code of CheckTrackCancel, unchanged, so that callers can return
// it like any other failure.
HRESULT SDPublisher::CheckCancel(const ServerLogger& log) const {
  if (!msg_mgr_) return S_OK;
  const HRESULT hr = msg_mgr_->CheckTrackCancel();
  if (FAILED(hr)) log.Log(LogLevel::kProgress, LogCode::kStep, "Publishing job has been cancelled.");
  return hr;
}

// The order is one of need. The server's directories come first, since the output folder, the name
// lock and the input folder are looked up in them. The publisher is identified before the manifest
// values, whose checks ask who is publishing. The manifest is preprocessed before its values are
// cached, and the rights to the data are checked last, when the manifest has its final form.
HRESULT SDPublisher::PrepareCreation(const ServerLogger& log) {
  // Each step that fails is named in one line of the publish's log.
  const auto step = [&log](HRESULT hr, std::string_view failed) {
    // The step has already run when this is called, as its result is the argument; the lambda only
    // logs and hands the same code on. The message is passed as an argument to "{}" so that braces
    // in it are not read as a format.
    if (FAILED(hr)) log.Error("{}", failed);
    return hr;
  };
  RETURN_IF_FAILED(step(CacheServerInfoAndFileStores(), "CacheServerInfo failed."));
  RETURN_IF_FAILED(
      step(IdentifyPublisher(), "The publisher could not be told apart from the server's administrators."));
  RETURN_IF_FAILED(step(DoPreProcessManifest(), "DoPreProcessManifest failed."));
  ReportStep(86206, "SDPublisher.CacheManifestValues");
  RETURN_IF_FAILED(step(CacheManifestValues(), "CacheManifestValues failed."));
  RETURN_IF_FAILED(step(DoGetManagedStores(), "DoGetManagedStores failed."));
  return step(RefuseDataThePublisherMayNotRead(), "The publisher may not serve the data of the service definition.");
}

HRESULT SDPublisher::CacheServerInfoAndFileStores() {
  ReportStep(86203, "SDPublisher.CacheServerInfo");
  const ServerLogger log("SDPublisher::CacheServerInfo");
  LogStarting(log);
  RETURN_IF_FAILED(CacheServerInfo());
  RETURN_IF_FAILED(CacheRegisteredFileStores());
  LogEnding(log);
  return S_OK;
}

// The roads share one result variable, so the closing log line is written only for a road that
// succeeded, and a failure reaches Publish with the code that the road gave.
HRESULT SDPublisher::CreateServiceWrapper() {
  ReportStep(86211, "SDPublisher.CreateServiceWrapper");
  const ServerLogger log("SDPublisher::CreateServiceWrapper");
  LogStarting(log);
  HRESULT hr = S_OK;
  switch (ChooseCreationRoad()) {
    case CreationRoad::kOverwrite:
      hr = CreateServiceWrapperHosted();
      break;
    case CreationRoad::kContainerised:
      hr = CreateServiceWrapperTarrowind();
      break;
    case CreationRoad::kOnPremises:
      hr = DeleteStaleServiceData();
      break;
  }
  RETURN_IF_FAILED(hr);
  LogEnding(log);
  return S_OK;
}

// The overwrite option wins over the kind of server: an overwrite on a containerised server still
// takes the overwrite road. A replacement that only the manifest asks for, with is_replacement_
// set and the option not, goes by the kind of server.
SDPublisher::CreationRoad SDPublisher::ChooseCreationRoad() const {
  if (Options().overwrite) return CreationRoad::kOverwrite;
  return is_tarrowind_ ? CreationRoad::kContainerised : CreationRoad::kOnPremises;
}

// Helpers of the publishers.

std::string SDPublisher::GetRelativePath(std::string_view path, std::string_view folder) {
  // Both texts get forward slashes first, so paths written in either style can be compared. The
  // base is expected without a closing separator, because one character after it is skipped. With
  // "/in/a.MapServer/data/x.gdb" and "/in/a.MapServer" the match is at 0 and 15 characters long,
  // so the rest starts at 16: "data/x.gdb". An empty base, no match, or nothing after the base
  // gives an empty text.
  std::string full(path);
  std::string base(folder);
  std::ranges::replace(full, '\\', '/');
  std::ranges::replace(base, '\\', '/');
  if (base.empty()) return {};
  const size_t at = FindNoCase(full, base);
  if (at == std::string::npos) return {};
  const size_t start = at + base.size() + 1;
  return start >= full.size() ? std::string() : full.substr(start);
}

// A service in the root has no slash before its name: "Main" in no folder stays "Main", and in the
// folder "Roads" it becomes "Roads/Main".
std::string SDPublisher::BuildServiceFullName(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

HRESULT SDPublisher::GetServerProperties(JsonObject& properties) const {
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server.");
  return quellmere_admin_->GetServerProperties(properties);
}

// The first property whose name matches in any case is taken, provided that its value is a string;
// a number or an object under that name counts as not found. On failure the value is left
// untouched and error information is set, so a caller for whom the property is optional clears it.
HRESULT SDPublisher::GetConfigurationProperty(const ServiceConfiguration& configuration, std::string_view name,
                                              std::string& value) {
  const JsonObject properties = configuration.Properties();
  for (const JsonMember& property : properties) {
    if (EqualsNoCase(property.name, name) && property.value.IsString()) {
      value = property.value.Text();
      return S_OK;
    }
  }
  return Fail(E_FAIL, "Configuration property not found: {}", name);
}

HRESULT SDPublisher::FindExtension(const ServiceConfiguration& configuration, std::string_view type,
                                   JsonObject& extension) {
  return PubSD::FindExtensionByType(configuration, type, extension);
}

// To be called before a folder tree is deleted. An empty path, "/" and a path without a parent are
// refused. The path is made absolute first, so that a relative spelling which ends at the root is
// caught, and emptiness is asked of the path as given, since making it absolute could hide it.
HRESULT SDPublisher::CheckNotRootFolder(const FileSystemPath& folder, std::string_view caller) const {
  const FileSystemPath absolute = folder.Absolute();
  if (!folder.IsEmpty() && absolute.Text() != "/" && !absolute.Parent().IsEmpty()) return S_OK;
  ServerLogger("SDPublisher::CheckNotRootFolder")
      .Error("{} was about to delete a root folder: {}", caller, folder.Text());
  return Fail(E_UNEXPECTED, "{} was about to delete a root folder: {}", caller, folder.Text());
}

HRESULT SDPublisher::SetResourcePathInConfiguration(ISDMapping& mapping, ServiceConfiguration& configuration,
                                                    std::string_view service_type) {
  return PubSD::SetResourcePathProperty(mapping, configuration, service_type);
}

HRESULT SDPublisher::SetTargetFolderInManifest(ServiceManifest& manifest, std::string_view folder) {
  return PubSD::SetResourceFolder(manifest, folder);
}

HRESULT SDPublisher::GetWorkspaceConnectionString(const Workspace& workspace, std::string& connection_string) {
  return PubSD::GetWorkspaceConnectionString(workspace, connection_string);
}

// The number is cast to a StringId without a check, so the caller must pass the value of an
// existing one.
HRESULT SDPublisher::ReportResourceError(int string_id) {
  return PubSD::FailWithResourceMessage(static_cast<StringId>(string_id));
}

HRESULT SDPublisher::CreateTargetConnectionFile(const FileSystemPath& folder, const Workspace& workspace) {
  return PubSD::CreateTargetDatabaseConnectionFile(folder, workspace);
}

HRESULT SDPublisher::ValidateReplicaDatasetNames(Workspace& managed, ReplicaDescription& description) {
  return PubSD::ValidateTargetNames(managed, description.datasets);
}

// Fills managed_egdb_, and sets it only after a connection has succeeded. Steps that work on the
// managed database need this to have run. A store without an id is refused before the first
// attempt, so that it does not cost the wait between the two.
HRESULT SDPublisher::GetManagedEgdb() {
  const ServerLogger log("SDPublisher::GetManagedEgdb");
  LogStarting(log);
  ReportStep(86208, "SDPublisher.GetManagedEgdb");
  LogStep(log, "Starting. Finding the relational store.");
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server.");
  DataStoreItem item;
  if (const HRESULT hr = quellmere_admin_->GetManagedEgdbDataStoreItem(item); FAILED(hr)) {
    log.Error("Failed to find the relational store.");
    return hr;
  }
  log.Detail("Ensuring data store has an id.");
  if (item.Id().empty()) return E_FAIL;

  LogStep(log, "Connecting to the relational store.");
  WorkspacePtr workspace;
  // A failed first attempt is followed by one more after 120000 milliseconds, which is two
  // minutes, and the publish stands still meanwhile. The first attempt's error information is
  // cleared before the second, so a success leaves none behind and a failure reports the later
  // cause.
  if (FAILED(ConnectToManagedEgdbInternal(item, workspace))) {
    log.Warning("Connection to the relational store failed. Retrying.");
    Sleep(std::chrono::milliseconds(120000));
    workspace.reset();
    ClearErrorInfo();
    if (const HRESULT hr = ConnectToManagedEgdbInternal(item, workspace); FAILED(hr)) {
      log.Error("Connection to the relational store failed after retry. Failing.");
      return hr;
    }
  }
  managed_egdb_ = workspace;
  if (!managed_egdb_) {
    log.Error(
        "Unexpected condition: at this point we should've connected, but the connection variable is null. "
        "Failing.");
    return E_FAIL;
  }
  // The server drops the tables that a job which ends before its service lists them made: it learns of each first,
  // and again of one that the creation did not make after all, which may be another's.
  if (quellmere_admin_) {
    // Set before the workspace is used to make tables, since a table made earlier would not be
    // announced to the server. Each callback holds its own copy of the administration object
    // rather than a pointer to this publisher, so the workspace may call it even after the
    // publisher has gone. A failure to mark a table is returned to the workspace; a failure to
    // forget one is ignored.
    managed_egdb_->SetBeforeCreateTable(
        [admin = *quellmere_admin_](std::string_view name) { return admin.MarkTableInMaking(name); },
        [admin = *quellmere_admin_](std::string_view name) { IgnoreFailure(admin.ForgetTableInMaking(name)); });
  }
  LogEnding(log);
  return S_OK;
}

// The workspace is reset on entry, so a caller never mistakes an earlier connection for this one.
// Success always comes with a workspace: a connection call that succeeds but gives none is turned
// into E_FAIL below, which also lets GetManagedEgdb try again.
HRESULT SDPublisher::ConnectToManagedEgdbInternal(const DataStoreItem& item, WorkspacePtr& workspace) {
  const ServerLogger log("SDPublisher::ConnectToManagedEgdbInternal");
  workspace.reset();
  // The registry setting is on unless it is set to 0. Only this branch rewrites the host name and
  // connects through the store's id; the other opens the store's connection string as it stands.
  if (GetRegInt("UseDSIDConnStrings", 1) != 0) {
    log.Detail("Using dsidConnStrings.");
    // Each attempt rewrites its own copy, from the item as the server gave it.
    DataStoreItem store{item.json.Clone()};
    const bool beside_cluster = is_tarrowind_ && ZandrelHelper::IsTarrowindInWinExtMachine();
    if (beside_cluster) {
      log.Detail("In tarrowind, but on windows-based server process - calling AlterConnStringForTarrowind.");
      // What could not be rewritten shows in the connection that follows.
      if (FAILED(AlterConnStringForTarrowind(store))) ClearErrorInfo();
    }
    log.Detail("Calling ServiceUtilities::GetEgdbWithDSID to connect to the managed egdb.");
    if (const HRESULT hr = GetEgdbWithDSID(store, workspace); FAILED(hr)) {
      log.Error("ServiceUtilities::GetEgdbWithDSID failed.");
      if (beside_cluster) {
        log.Error(
            "Failed to connect to relational store from a Windows dev machine. Did you miss doing the port forwarding "
            "and set the TarrowindInWinExtMachine reg value?");
      }
      return hr;
    }
  } else {
    log.Detail("Not using dsidConnStrings.");
    const std::string connection = item.ConnectionString();
    const HRESULT hr = connection.empty()
                           ? Fail(E_INVALIDARG, "The data store '{}' has no connection string.", item.Path())
                           : Workspace::OpenFromString(connection, workspace);
    if (FAILED(hr)) {
      log.Error("ServiceUtilities::GetEgdb failed.");
      return hr;
    }
  }
  if (!workspace) {
    log.Error(
        "Unexpected condition: at this point we should've connected, but the connection variable is null. "
        "Failing.");
    return E_FAIL;
  }
  return S_OK;
}

// Puts the host of the server's own URL in place of the instance in the store's connection. The
// change is written into the item itself through Info(), which is why the caller passes a clone.
// The connection string is set as the last step, so a failure on the way leaves the item
// unaltered.
HRESULT SDPublisher::AlterConnStringForTarrowind(DataStoreItem& item) const {
  const std::optional<Url> server_url = ParseUrl(server_connection_.Name().url);
  if (!server_url || server_url->host.empty()) return Fail(E_FAIL, "The server's URL names no host.");
  const std::string connection = item.ConnectionString();
  if (connection.empty()) return Fail(E_FAIL, "The data store '{}' has no connection string.", item.Path());
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(connection, properties));
  // A connection without an instance has nothing to replace, and adding one would make a different
  // connection out of it.
  if (properties[ConnectionProperty::kInstance].Text().empty()) {
    return Fail(E_FAIL, "The connection of the data store '{}' names no server.", item.Path());
  }
  // The server's name is replaced where it stands, as a value and not as a pattern.
  properties.Set(ConnectionProperty::kInstance, server_url->host);
  // For an instance "db-service" and a server URL whose host is "localhost", the rebuilt text
  // names "localhost" and keeps the other properties as they were parsed. The whole value is
  // replaced, so anything written with the old host goes with it.
  std::string altered;
  RETURN_IF_FAILED(BuildConnectString(properties, altered));
  item.Info().Set("connectionString", altered);
  return S_OK;
}

// The server information.

HRESULT SDPublisher::CacheServerInfo() {
  // The directories are sorted into local lists and moved to server_dirs_ only after the checks,
  // so a failure leaves the cached ones alone. The server's order is kept within each kind, which
  // matters because the first output directory is the default for a service and the first input
  // directory holds the name locks.
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(quellmere_admin_->GetServerDirectories(directories));
  std::vector<ServerDirectory> inputs, caches, outputs, jobs;
  for (const ServerDirectory& directory : directories) {
    switch (directory.type) {
      case ServerDirectoryType::kOutput:
        outputs.push_back(directory);
        break;
      case ServerDirectoryType::kCache:
        caches.push_back(directory);
        break;
      case ServerDirectoryType::kJobs:
        jobs.push_back(directory);
        break;
      case ServerDirectoryType::kInput:
        inputs.push_back(directory);
        break;
      case ServerDirectoryType::kSystem:
        break;
    }
  }
  // A service cannot do without an input and an output directory, so their absence ends the
  // publish here. Lists of cache or jobs directories may be empty; whoever needs one has to look.
  if (inputs.empty()) return Fail(E_UNEXPECTED, "No input folder found on the server.");
  if (outputs.empty()) return Fail(E_UNEXPECTED, "No output folder found on the server.");
  server_dirs_.input = std::move(inputs);
  server_dirs_.cache = std::move(caches);
  server_dirs_.output = std::move(outputs);
  server_dirs_.jobs = std::move(jobs);
  return S_OK;
}

// Keeps the stores whose connection type is "replicated" and whose path is a string, each with its
// whole item. The list is added to and not cleared first, so this belongs to the single run of
// PrepareCreation.
HRESULT SDPublisher::CacheRegisteredFileStores() {
  std::vector<DataStoreItem> items;
  if (FAILED(quellmere_admin_->ListDataStoreItems("/", items))) {
    return Fail(E_FAIL, "Failed to get registered file data stores.");
  }
  for (const DataStoreItem& item : items) {
    const JsonObject info = item.Info();
    if (EqualsNoCase(info["dataStoreConnectionType"].Text(), "replicated") && info["path"].IsString()) {
      replicated_file_stores_.push_back({info["path"].Text(), item});
    }
  }
  return S_OK;
}

// Expects an object with a text "folderName" and an object "service". All of it is checked before
// the manifest is touched, so a bad document leaves the manifest's configurations as they were.
// Afterwards the manifest has exactly one configuration, the given one.
HRESULT SDPublisher::ApplyConfigOverwrite() {
  const ServerLogger log("SDPublisher.ApplyConfigOverwrite");
  const ScopedMethodLogger scope =
      TimedScope(log, 23762, StringId::kBeginConfigOverwrite, 23763, StringId::kEndConfigOverwrite);
  JsonObject document;
  if (FAILED(JsonObject::Parse(config_overwrite_, document))) {
    return Fail(E_INVALIDARG, "Unable to parse configuration overwrite json document.");
  }
  if (!document["folderName"].IsString()) {
    return Fail(E_INVALIDARG, "Invalid configuration overwrite. Missing folderName property.");
  }
  std::string folder = document["folderName"].Text();
  // The root is written "/" in the document but is an empty folder elsewhere in the publisher.
  // Left as it was, BuildServiceFullName would make "//Main" of the service "Main".
  if (folder == "/") folder.clear();
  const std::optional<JsonObject> service = document["service"].AsObject();
  if (!service) return Fail(E_INVALIDARG, "Invalid configuration overwrite. Missing service configuration.");
  log.Detail("Configuration overwrite: {}", MaskedJsonText(document));
  manifest_->configurations.clear();
  // The service is cloned so that the manifest has its own copy, apart from the document that ends
  // with this method.
  manifest_->configurations.emplace_back(folder, service->Clone());
  return S_OK;
}

// Settles what the publish is about: the service's names, whether it replaces one, the name of its
// input folder, and whether the server will take it. CacheManifestValuesBase goes first, since
// everything after it reads service_ and server_config_.
HRESULT SDPublisher::CacheManifestValues() {
  const ServerLogger log("SDPublisher::CacheManifestValues");
  LogStarting(log);
  if (const HRESULT hr = CacheManifestValuesBase(); FAILED(hr)) {
    log.Error("CacheManifestValuesBase failed.");
    return hr;
  }
  // Done before DoCacheManifestValues, so that a derived publisher which picks a cache directory
  // there finds only those that are left.
  if (Options().publishedThroughPortal) IgnoreFailure(KeepLocalCacheDirectories());
  if (const HRESULT hr = DoCacheManifestValues(); FAILED(hr)) {
    log.Error("DoCacheManifestValues failed.");
    return hr;
  }

  const ServerLogger name_log("SDPublisher::GetExpectedServiceInputFolderName");
  LogStarting(name_log);
  // On a containerised server the name is made from a new GUID, so it is different at each publish
  // and cannot meet an existing folder. Elsewhere it follows from the service: "Main.MapServer" in
  // the root, "Roads/Main.MapServer" in the folder "Roads". A second publish of that service
  // therefore arrives at the same folder.
  if (is_tarrowind_) {
    svc_input_folder_name_ = fmt::format("a{}.{}", PortalUtils::NewGuidString(), service_.type);
  } else if (service_.folder.empty()) {
    svc_input_folder_name_ = fmt::format("{}.{}", service_.name, service_.type);
  } else {
    svc_input_folder_name_ = fmt::format("{}/{}.{}", service_.folder, service_.name, service_.type);
  }
  name_log.Detail("m_svcInputFolderName: {}.", svc_input_folder_name_);
  LogEnding(name_log);

  if (const HRESULT hr = ComputeSvcInputFolder(); FAILED(hr)) {
    log.Error("ComputeSvcInputFolder failed.");
    return hr;
  }
  if (EqualsNoCase(service_.type, "GlobeServer")) {
    log.Error("BlockDeprecatedServices failed.");
    return Fail(E_FAIL, "{}", LoadString(StringId::kGlobeServicesUnsupported));
  }
  if (const HRESULT hr = CheckCanAddConfiguration(); FAILED(hr)) {
    log.Error("CheckCanAddConfiguration failed.");
    return hr;
  }
  LogEnding(log);
  return S_OK;
}

// Looks for an input folder that an earlier publish of the same name left. The first input
// directory that has one wins, and none is no failure: existing_input_folder_found_ tells. A
// containerised server is not searched, as the folder name there is new each time.
HRESULT SDPublisher::ComputeSvcInputFolder() {
  existing_input_folder_found_ = false;
  if (is_tarrowind_) return S_OK;
  for (const ServerDirectory& directory : server_dirs_.input) {
    FileSystemPath folder;
    // A directory under which the name makes no proper path is passed over; its error information
    // is cleared so that it does not turn up with a later, unrelated failure.
    if (FAILED(FileSystemPath(directory.physical_path).Descendant(svc_input_folder_name_, folder))) {
      ClearErrorInfo();
      continue;
    }
    if (folder.IsDirectory()) {
      existing_input_folder_ = folder;
      existing_input_folder_found_ = true;
      break;
    }
  }
  return S_OK;
}

// Publishes of one name at once would each find it free, and make, or clean up after, one input folder and one
// service. The name is taken by a lock file in the first input directory, which every job of the server sees; it goes
// with the publisher, or with its process when that is killed. Names ignore case, so the file's name is that of the
// service in lower case, in hexadecimal digits, which no folder or name can make ambiguous.
HRESULT SDPublisher::TakeServiceName() {
  if (server_dirs_.input.empty()) return S_OK;
  std::string digits;
  // Bytes are taken as unsigned so that each gives exactly two digits, also beyond ASCII, where a
  // signed one would print a minus sign. The service "A" of type "B" in the root becomes "/a.b"
  // and then "2f612e62", so its file is ".publishing-2f612e62.lock".
  for (const unsigned char c : ToLower(fmt::format("{}/{}.{}", service_.folder, service_.name, service_.type))) {
    digits += fmt::format("{:02x}", c);
  }
  const FileSystemPath input(server_dirs_.input.front().physical_path);
  // The server deletes the files that killed publishers left, looking at each for a moment under an exclusive lock of
  // the directory. A publisher takes its file under a shared lock of it, so that it waits out that look rather than
  // take the server for another publisher that holds the name. Without the directory, as on a machine that does not
  // see it, the file is taken as before.
  File directory;
  if (FAILED(directory.Open(input, File::Mode::kRead)) || FAILED(directory.Lock(File::LockKind::kShared))) {
    ClearErrorInfo();
  }
  const FileSystemPath lock = input / fmt::format(".publishing-{}.lock", digits);
  // The directory's shared lock is still held here, as the file object lives until the method
  // returns; closing it earlier would let the server's look fall between the two. The name itself
  // is held by name_lock_, which outlasts this call and is released at the end of Publish.
  if (SUCCEEDED(ZandrelHelper::AcquireLockFile(name_lock_, lock))) return S_OK;
  return Fail(E_ALREADYEXISTS, "The service '{}' exists already: another job is publishing it.", service_.full_name);
}

// The name is taken before the server is asked whether the service exists, so that another publish
// of that name cannot change the answer in between. The rights are checked next, while nothing has
// been altered. manifest_config_ stays as the definition gave it, and adjustments such as a
// default output folder go into server_config_.
HRESULT SDPublisher::CacheManifestValuesBase() {
  RETURN_IF_FAILED(StagedService::Read(*manifest_, service_));
  manifest_config_ = manifest_->configurations.front();
  server_config_ = manifest_config_;
  RETURN_IF_FAILED(CheckOutputFolder());
  RETURN_IF_FAILED(TakeServiceName());
  RETURN_IF_FAILED(FindWhetherReplacement());
  RETURN_IF_FAILED(
      PublisherRights::CheckMayTakeName(*quellmere_admin_, requester_, service_.folder, service_.name, service_.type));
  // Both flags are asked because FindWhetherReplacement leaves is_replacement_ false for an
  // overwrite through the portal. The existing service's configuration is fetched once, and that
  // same copy is checked and kept. An item id is passed only for an overwrite, as a replacement
  // outside the portal names no item.
  if (is_replacement_ || Options().overwrite) {
    ServiceConfiguration existing;
    RETURN_IF_FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, existing));
    RETURN_IF_FAILED(PublisherRights::CheckMayReplace(*quellmere_admin_, requester_, existing,
                                                      Options().overwrite ? Options().serviceItemId : ""));
    // What the replacement keeps of it is taken from what was checked.
    replaced_.configuration = existing;
  }
  RETURN_IF_FAILED(CheckCopyDataAllowed());
  return CheckExtensionsAndResource();
}

// The output directory that the definition asked for is put by in given_output_dir_ before
// CheckServerFolder may write the server's default over it in server_config_. A definition that
// names none leaves it empty, which is no error. When the default was used, the user is told by a
// warning.
HRESULT SDPublisher::CheckOutputFolder() {
  // Found as the server finds it, in any case, so that no spelling of the name is put in place without a word.
  if (FAILED(GetConfigurationProperty(server_config_, "outputDir", given_output_dir_))) {
    ClearErrorInfo();
    given_output_dir_.clear();
  }
  bool changed = false;
  if (FAILED(CheckServerFolder(server_dirs_.output, "outputDir", "virtualOutputDir", changed))) {
    if (!is_tarrowind_) {
      return Fail(E_INVALIDARG,
                  "OutputDir in service definition is not set or is invalid, and failed to set it to a default "
                  "output directory (server has no output directories?).");
    }
    ClearErrorInfo();
    ServerLogger("SDPublisher::CacheManifestValuesBase").Warning("Service created without an output folder");
  } else if (changed && msg_mgr_) {
    msg_mgr_->AddWarning(Message::kDefaultOutputDirectory);
  }
  return S_OK;
}

// Through the portal, existence and the overwrite option have to agree: an existing service
// without the option fails, and so does the option without a service. Otherwise the manifest's own
// overwrite flag decides; an existing service then makes this a replacement, while the flag on a
// new name does no harm and a plain new service is made.
HRESULT SDPublisher::FindWhetherReplacement() {
  const ServerLogger exists_log("SDPublisher::ServiceExists");
  exists_log.Detail("Determine if service already exists: {} {}", service_.full_name, service_.type);
  bool exists = false;
  if (FAILED(quellmere_admin_->ServiceExists(service_.full_name, service_.type, exists))) {
    return Fail(E_UNEXPECTED, "Unable to determine if the service exists.");
  }
  exists_log.Detail("admin/services/exists returned: {}", exists ? "true" : "false");

  constexpr std::string_view kNotAnOverwrite =
      "Invalid service definition. Service already exists, but publish operation isn't an overwrite.";
  is_replacement_ = false;
  if (Options().publishedThroughPortal) {
    if (exists && !Options().overwrite) return Fail(E_FAIL, "{}", kNotAnOverwrite);
    if (Options().overwrite && !exists) return Fail(E_FAIL, "Asked to overwrite a service, but service was not found.");
  } else if (exists) {
    if (!manifest_->overwrite) return Fail(E_FAIL, "{}", kNotAnOverwrite);
    is_replacement_ = true;
  }
  return S_OK;
}

// The server's ban on copied data concerns only a service that copies some; one that reads its
// data by reference passes. The message goes to the user's messages as well as into the error
// information, as the two are read in different places.
HRESULT SDPublisher::CheckCopyDataAllowed() {
  bool copy_allowed = true;
  RETURN_IF_FAILED(quellmere_admin_->GetCopyDataAllowed(copy_allowed));
  if (copy_allowed || !service_.CopiesData()) return S_OK;
  if (msg_mgr_) msg_mgr_->AddError(Message::kCopyDataNotAllowed);
  return Fail(E_FAIL, "{}", MessageText(Message::kCopyDataNotAllowed));
}

HRESULT SDPublisher::CheckExtensionsAndResource() const {
  const JsonValue& extensions = server_config_.Json()["extensions"];
  for (const JsonValue& extension : extensions.Elements()) {
    if (extension.GetKind() != JsonValue::Kind::kObject) {
      return Fail(E_INVALIDARG, "Invalid service definition - invalid extension.");
    }
    if (extension["typeName"].Text().empty()) {
      return Fail(E_INVALIDARG, "Invalid service definition - invalid extension");
    }
  }
  if (!manifest_->FirstResource()) return Fail(E_INVALIDARG, "Invalid service definition - no resource.");
  return S_OK;
}

// Takes out the cache directories whose path begins with "/cloudStores/", in any case, and keeps
// the order of the rest. The list may end up empty. Only a publish through the portal calls this.
HRESULT SDPublisher::KeepLocalCacheDirectories() {
  std::vector<ServerDirectory> local;
  for (const ServerDirectory& directory : server_dirs_.cache) {
    if (!StartsWithNoCase(directory.physical_path, "/cloudStores/")) local.push_back(directory);
  }
  server_dirs_.cache = std::move(local);
  return S_OK;
}

// Asks the server itself, with the manifest's configuration and what it cannot know from that
// alone. The options stay null when there is nothing to add. An overwrite through the portal on a
// server with an owning system sends isHosted and overwrite; a new service on a server of its own
// sends just requestingUsername.
HRESULT SDPublisher::CheckCanAddConfiguration() {
  const ServerLogger log("SDPublisher::CheckCanAddConfiguration");
  LogStarting(log);
  log.Log(LogLevel::kScope, LogCode::kStep, "Verifying the configuration can be created.");
  std::optional<JsonObject> options;
  if (Options().publishedThroughPortal) options = JsonObject{{"isHosted", true}};
  if (GetServerProperty(ServerProperty::kOwningSystemUrl).Text().empty()) {
    // A server of its own says who asks, since no portal tells it.
    const std::optional<ServerEnvironment> environment = GetServerEnvironment();
    if (!environment || environment->user_name.empty()) {
      return Fail(E_FAIL, "The user who publishes the service is not known to the server.");
    }
    if (!options) options.emplace();
    options->Set("requestingUsername", environment->user_name);
  }
  // A service that is to be replaced exists, as the server is told.
  if (is_replacement_ || Options().overwrite) {
    if (!options) options.emplace();
    options->Set("overwrite", true);
  }
  const ServiceConfiguration* configuration = manifest_->FirstConfiguration();
  if (!configuration) return E_FAIL;
  bool can_create = false;
  std::string reason;
  // A failed call and a refusal are kept apart: the first returns the code of the call, while the
  // second comes with a success code and can_create false, and its reason is passed on to the
  // user.
  if (const HRESULT hr =
          quellmere_admin_->CanCreateService(*configuration, options ? &*options : nullptr, can_create, reason);
      FAILED(hr)) {
    log.Error("Call to /admin/services/canCreateService failed.");
    return hr;
  }
  if (!can_create) {
    if (msg_mgr_) msg_mgr_->AddError(Message::kServerRefusesService, reason);
    return Fail(E_FAIL, "{}", MessageText(Message::kServerRefusesService, reason));
  }
  LogEnding(log);
  return S_OK;
}

// The whole path is compared, in any case, so "/out/" does not match "/out". No match is S_FALSE,
// which SUCCEEDED takes for success, so callers compare with S_OK. The pointer leads into the
// caller's list and holds only as long as that list is unchanged.
HRESULT SDPublisher::FindServerDirectory(const std::vector<ServerDirectory>& directories, std::string_view path,
                                         const ServerDirectory*& directory) {
  directory = nullptr;
  for (const ServerDirectory& candidate : directories) {
    if (EqualsNoCase(candidate.physical_path, path)) {
      directory = &candidate;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Makes sure that the directory property names one of the server's directories, and puts the first
// of them in its place when it is missing or unknown. For "/old/out" on a server that has only
// "/srv/out", the property becomes "/srv/out" and changed is true. It fails only when a default is
// needed and the list is empty.
HRESULT SDPublisher::CheckServerFolder(const std::vector<ServerDirectory>& directories, std::string_view path_property,
                                       std::string_view virtual_property, bool& changed) {
  const ServerLogger log("SDPublisher::CheckServerFolder");
  changed = false;
  log.Detail("Starting for {}.", path_property);
  const ServerDirectory* fallback = directories.empty() ? nullptr : &directories.front();
  std::string configured;
  if (FAILED(GetConfigurationProperty(server_config_, path_property, configured))) ClearErrorInfo();

  const auto assign_default = [&] {
    if (!fallback) {
      log.Detail("Server has no default dir. This function is bailing out.");
      return Fail(E_FAIL, "The server has no directory for '{}'.", path_property);
    }
    server_config_.SetProperty(path_property, fallback->physical_path);
    if (!virtual_property.empty()) server_config_.SetProperty(virtual_property, fallback->virtual_path);
    changed = true;
    return S_OK;
  };
  if (configured.empty()) {
    log.Detail("Configuration does not have a directory. Assign the default dir.");
    return assign_default();
  }
  log.Detail("Configuration has a directory configured. Make sure this server has it.");
  const ServerDirectory* found = nullptr;
  if (FindServerDirectory(directories, configured, found) == S_OK) {
    // The virtual path is brought in line with the directory that was found, whatever the
    // definition said of it. This does not count as a change, since the service still uses the
    // directory it asked for.
    if (!virtual_property.empty() && !found->virtual_path.empty()) {
      server_config_.SetProperty(virtual_property, found->virtual_path);
    }
    return S_OK;
  }
  log.Detail("Server doesn't have the dir. Try to assgin the default.");
  return assign_default();
}

}  // namespace zandrel
