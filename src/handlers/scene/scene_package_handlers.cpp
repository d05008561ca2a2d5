#include "handlers/scene/scene_package_handlers.h"

#include <cstdlib>

#include "module/hosting/data_store_calls.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

const ServerMsgMgr kNoMessages;

// The package's own file name, which names its databases, when it is read where it lies.
std::string ItemFileName(const PortalHandlerInitParams& params) {
  const std::string name = params.fileName.substr(params.fileName.find_last_of("/\\") + 1);
  return name.empty() ? "scene.slpk" : name;
}

const ServerMsgMgr& Messages(const ServerMsgMgr* messages) { return messages ? *messages : kNoMessages; }

HRESULT InvalidCodePath(std::string_view class_name) {
  return Fail(E_FAIL, "Invalid code path: {}.Init called.", class_name);
}

// A decimal text as a number; 0 for one that is none.
float VersionNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// What every deployment reads of the publish options, checked before anything is created.
struct DeploymentInputs {
  std::string item_id;
  std::string target_folder;
  std::string service_name;
};

HRESULT ReadDeploymentInputs(const JsonObject& publish_parameters, const JsonObject* publish_options,
                             DeploymentInputs& inputs) {
  if (publish_options == nullptr) return Fail(E_INVALIDARG, "The publish options are missing.");
  const JsonArray portal_info = (*publish_options)["servicesPortalInfo"].Elements();
  if (portal_info.IsEmpty() || !portal_info[0].AsObject()) {
    return Fail(E_INVALIDARG, "The publish options have no \"servicesPortalInfo\".");
  }
  inputs.item_id = portal_info[0]["itemId"].Text();
  inputs.target_folder = (*publish_options)["targetFolder"].Text();
  inputs.service_name = publish_parameters["name"].Text();
  if (inputs.service_name.empty() || !FileSystemPath::IsPlainName(inputs.service_name)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a service.", inputs.service_name);
  }
  if (!inputs.target_folder.empty() && !FileSystemPath::IsPlainName(inputs.target_folder)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a server folder.", inputs.target_folder);
  }
  return S_OK;
}

}  // namespace

HRESULT ScenePackageHandlerBase::CopyEntriesIntoCouchDB(const ServerLogger& log, const std::string& prefix,
                                                        const std::function<SceneEntryTarget(std::string_view)>& map) {
  if (!m_reader || !m_couchClient) return E_UNEXPECTED;
  const int count = m_reader->GetFileCount();
  if (count < 0) return Fail(E_FAIL, "The entries of the package cannot be counted.");
  log.Detail("Starting main loop. Total file count: {}", count);
  const int interval = count / 20;
  log.Detail("fileLogInterval: {}", interval);
  for (int i = 0; i < count; ++i) {
    if (interval > 0 && i > interval && i % interval == 0) {
      if (const HRESULT hr = Messages(m_pMsgMgr).CheckTrackCancel(); FAILED(hr)) {
        log.Log(LogLevel::kProgress, LogCode::kStep, "The job was canceled.");
        return hr;
      }
      log.Detail("Percentage: {}", static_cast<int>(i * 100.0 / count));
    }
    std::string bytes;
    std::string name;
    if (FAILED(m_reader->ReadFile(i, bytes, name)) || name.empty()) {
      // A damaged entry is worth a warning only when it would have been copied.
      ClearErrorInfo();
      log.Warning("Unable to read file in slpk: {}. Skipped.", i);
      continue;
    }
    std::string_view path = name;
    if (path.starts_with('\\')) path.remove_prefix(1);
    if (!prefix.empty()) {
      if (!StartsWithNoCase(path, prefix)) continue;
      path.remove_prefix(prefix.size());
    }
    const SceneEntryTarget target = map(path);
    if (target.kind == SceneEntryTarget::Kind::kSkip) continue;
    if (target.inflate) {
      if (const HRESULT hr = InflateGzipBuffer(bytes); FAILED(hr)) {
        return ChainError(hr, log.Tag(), fmt::format("The entry '{}' of the package is not valid gzip.", name));
      }
    }
    HRESULT hr = target.kind == SceneEntryTarget::Kind::kDocument
                     ? AddJsonDocument(target.document, bytes)
                     : AddAttachment(target.document, target.attachment, bytes, target.content_type);
    if (FAILED(hr) && target.ignore_failure) {
      log.Detail("The entry {} was not stored: {}", name, GetErrorDescription());
      ClearErrorInfo();
      hr = S_OK;
    }
    RETURN_IF_FAILED(hr);
  }
  log.Detail("Main loop finished. Calling couchDBClient.Flush");
  RETURN_IF_FAILED(m_couchClient->FlushDocBuffer());
  log.Detail("Main loop finished. Calling couchDBClient.Compact(db)");
  return m_couchClient->CompactCouchDB(m_dbName);
}

// ScenePackageHandler

ScenePackageHandler::~ScenePackageHandler() {
  // The reason of a failed run outlives the handler: the tool shows it after the handler is gone.
  const PreservedErrorInfo preserved;
  m_inflateBuffer.reset();
  if (m_couchClient) IgnoreFailure(m_couchClient->FlushDocBuffer());
  m_couchClient.reset();
}

HRESULT ScenePackageHandler::Init(const PortalHandlerInitParams&) { return InvalidCodePath("ScenePackageHandler"); }

HRESULT ScenePackageHandler::InitFromManager(ScenePackageHandlerBase& manager) {
  RETURN_IF_FAILED(ScenePackageHandlerBase::InitFromManager(manager));
  RETURN_IF_FAILED(CreatePortalConnection());
  m_minCurrentVersion = 1.9F;
  m_currentVersion = "1.9";
  m_inflateBuffer = std::make_unique<unsigned char[]>(kInflateBufferSize);
  return S_OK;
}

HRESULT ScenePackageHandler::DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                             JsonObject* publish_options, std::string&) {
  static constexpr ServerLogger log("ScenePackageHandler::DoDeployPackage");
  const ServerMsgMgr& messages = Messages(m_pMsgMgr);
  if (!m_serverObjectAdmin) return Fail(E_FAIL, "There is no connection to the server.");

  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*m_serverObjectAdmin, messages.Messages()));
  DeploymentInputs inputs;
  RETURN_IF_FAILED(ReadDeploymentInputs(publish_parameters, publish_options, inputs));
  RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));

  log.Detail("Reading the scene layer json.");
  JsonObject layer;
  if (FAILED(GetSceneLayerJSON("", layer)) || layer.IsEmpty()) {
    ClearErrorInfo();
    if (FAILED(GetSceneLayerJSON("layer.json.gz", layer))) {
      log.Error("Failed to get the scene layer json.");
      return messages.ReportError(E_FAIL, log, Message::kSceneCacheFailed);
    }
  }

  log.Detail("Validate layer has id or name.");
  if (!layer["id"].AsInt()) {
    const std::string name = layer["name"].Text();
    if (!name.empty()) {
      log.Detail("The layer id could not be read; the layer is named {}.", name);
    } else {
      log.Detail("Failed to get both layerID and LayerName.");
    }
  }

  JsonObject parameters = publish_parameters.Clone();
  parameters.Set("id", 0);
  log.Detail("Create new couchDB db.");
  if (FAILED(CreateNewCouchDBDatabase(parameters))) {
    return messages.ReportError(E_FAIL, log, Message::kSceneDatabaseFailed);
  }
  AutoDelCouchDB guard(m_dbName, m_couchClient.get(), m_pMsgMgr);
  const auto fail = [&](HRESULT hr) {
    RemoveDeploymentArtifacts();
    return hr;
  };

  bool primary_standby = false;
  if (const HRESULT hr = IsPrimaryStandbyDataStore(primary_standby); FAILED(hr)) {
    log.Warning("Could not get the architecture of the managed NoSQL datastore.");
    return fail(hr);
  }
  if (primary_standby) {
    log.Detail("Registering the couchDB db for replication.");
    IgnoreFailure(ConfigureNosqlDBReplication());
  }

  log.Detail("Getting info to create the scene service configuration.");
  FileSystemPath ssd_path;
  if (const HRESULT hr = CreateInputAndCacheFolderArtifacts(layer, inputs.item_id, inputs.target_folder, "",
                                                            inputs.service_name, ssd_path);
      FAILED(hr)) {
    return fail(hr);
  }
  log.Detail("Creating the scene service configuration.");
  if (FAILED(CreateSceneService(inputs.target_folder, inputs.service_name, ssd_path, inputs.item_id))) {
    return fail(messages.ReportError(E_FAIL, log, Message::kSceneServiceFailed));
  }
  log.Detail("Extracting data into couchDB db.");
  if (const HRESULT hr = CopyCacheIntoCouchDB(layer); FAILED(hr)) {
    // A cancellation stays one, so that the tool says that it was cancelled.
    return fail(hr == E_ABORT ? hr : messages.ReportError(E_FAIL, log, Message::kSceneCacheFailed));
  }
  if (const HRESULT hr = HandDatabasesToTheService(); FAILED(hr)) return fail(hr);
  guard.Commit();
  m_artifacts = {};
  RETURN_IF_FAILED(ReleaseDeploymentResources());
  return S_OK;
}

void ScenePackageHandler::ApplyVersion(const std::string& version) {
  if (m_serviceVersion.empty()) m_serviceVersion = version;
  if (const float number = VersionNumber(version); number >= m_minCurrentVersion) {
    m_minCurrentVersion = number;
    m_currentVersion = version;
  }
}

HRESULT ScenePackageHandler::CopyCacheIntoCouchDB(const JsonObject& layer) {
  static constexpr ServerLogger log("ScenePackageHandler::CopyCacheIntoCouchDB");
  const ScopedMethodLogger scope(log, LogCode{23888}, LogCode{23889});
  log.Detail("Starting. Checking if the layer is current.");
  const std::optional<std::string> layer_type = layer["layerType"].AsString();
  if (!layer_type) return Fail(E_FAIL, "The scene layer has no \"layerType\".");

  if (EqualsNoCase(*layer_type, "Voxel")) {
    const std::string version = layer["version"].Text();
    // A voxel layer without a version cannot be served: its cache is refused rather than left empty.
    if (version.empty()) return Fail(E_FAIL, "The voxel layer has no \"version\".");
    ApplyVersion(version);
    return CopyVoxelCacheIntoCouchDB();
  }

  bool current = false;
  JsonObject metadata;
  if (SUCCEEDED(ReadPackageJson("metadata.json", metadata, false))) {
    if (!metadata["nodeCount"].AsInt()) log.Detail("Failed to get nodeCount.");
    if (const std::string version = metadata["I3SVersion"].Text(); !version.empty()) {
      if (m_serviceVersion.empty()) m_serviceVersion = version;
      current = VersionNumber(version) >= m_minCurrentVersion;
    }
  } else {
    ClearErrorInfo();
  }
  const bool point_cloud = EqualsNoCase(*layer_type, "PointCloud");
  if (point_cloud) {
    if (const std::string version = layer["store"]["version"].Text(); !version.empty()) ApplyVersion(version);
  }
  return CopyOtherCachesIntoCouchDB(point_cloud, current);
}

HRESULT ScenePackageHandler::CopyOtherCachesIntoCouchDB(bool point_cloud, bool current) {
  static constexpr ServerLogger log("ScenePackageHandler::CopyOtherCachesIntoCouchDB");
  return CopyEntriesIntoCouchDB(log, "",
                                [&](std::string_view path) { return MapSceneEntry(path, point_cloud, current); });
}

HRESULT ScenePackageHandler::CopyVoxelCacheIntoCouchDB() {
  static constexpr ServerLogger log("ScenePackageHandler::CopyVoxelCacheIntoCouchDB");
  return CopyEntriesIntoCouchDB(log, "", MapVoxelEntry);
}

// ScenePackageOfPackages

ScenePackageOfPackages::~ScenePackageOfPackages() {
  // The reason of a failed run outlives the handler: the tool shows it after the handler is gone.
  const PreservedErrorInfo preserved;
  m_inflateBuffer.reset();
  if (m_couchClient) IgnoreFailure(m_couchClient->FlushDocBuffer());
  m_couchClient.reset();
}

HRESULT ScenePackageOfPackages::Init(const PortalHandlerInitParams&) {
  return InvalidCodePath("ScenePackageOfPackages");
}

HRESULT ScenePackageOfPackages::InitFromManager(ScenePackageHandlerBase& manager) {
  RETURN_IF_FAILED(ScenePackageHandlerBase::InitFromManager(manager));
  RETURN_IF_FAILED(CreatePortalConnection());
  m_minCurrentVersion = 1.9F;
  m_currentVersion = "1.9";
  m_inflateBuffer = std::make_unique<unsigned char[]>(kInflateBufferSize);
  m_sublayersKey = "sublayers";
  m_deploySublayer = false;
  return S_OK;
}

HRESULT ScenePackageOfPackages::DoDeployPackage(const JsonObject& publish_parameters,
                                                const std::optional<PropertySet>& geocode_options,
                                                JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackage");
  JsonObject parameters = publish_parameters.Clone();
  std::optional<PropertySet> options = geocode_options;
  HRESULT hr = DoDeployPackageEx(parameters, options, publish_options, nullptr, "", results);
  if (SUCCEEDED(hr)) hr = HandDatabasesToTheService();
  if (FAILED(hr)) {
    log.Detail("Failed in Deploying content to couchdb.");
    // A cancelled run, or one whose root fails late, leaves none of its layers: they would form no whole service.
    UndoDeployment();
  }
  const PreservedErrorInfo kept;
  IgnoreFailure(ReleaseDeploymentResources());
  return hr;
}

HRESULT ScenePackageOfPackages::DoDeployPackageEx(JsonObject& publish_parameters, std::optional<PropertySet>& options,
                                                  JsonObject* publish_options, const JsonObject* parent_layer,
                                                  const std::string& path, std::string& results) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageEx");
  if (!m_serverObjectAdmin) return Fail(E_FAIL, "There is no connection to the server.");
  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*m_serverObjectAdmin, Messages(m_pMsgMgr).Messages()));

  log.Detail("See if it is a group layer.");
  const bool group = options && (*options)["isGroupLayer"].AsBool().value_or(false);
  if (group) options->Remove("isGroupLayer");
  log.Detail("Reading the scene layer json for path: {}", path.empty() ? "root" : path);
  JsonObject layer;
  if (group) {
    if (parent_layer == nullptr) return Fail(E_FAIL, "A group layer came without its JSON.");
    layer = *parent_layer;
  } else {
    RETURN_IF_FAILED(GetSceneLayerJSON(path, layer));
  }

  log.Detail("See if it is a package of packages.");
  const std::string layer_type = layer["layerType"].Text();
  if (!EqualsNoCase(layer_type, "group") && !EqualsNoCase(layer_type, "building")) {
    log.Detail("It is NOT a package of packages. Calling DoDeployPackageIMPL.");
    return DoDeployPackageImpl(publish_parameters, publish_options, layer, path);
  }
  log.Detail("It IS a package of packages.");
  m_deploySublayer = false;
  if (!group) {
    log.Detail("Not a group layer. It is the building scene layer. Deploy it.");
    RETURN_IF_FAILED(DoDeployPackageImpl(publish_parameters, publish_options, layer, path));
  }

  log.Detail("Now that scene Layer cache is deployed create the sub layer caches...");
  const std::optional<JsonArray> sublayers = layer[m_sublayersKey].AsArray();
  if (!sublayers) {
    log.Error("sublayers array not found in scene layer json.");
    return Fail(E_FAIL, "The scene layer has no sublayers.");
  }
  for (size_t i = 0; i < sublayers->Size(); ++i) {
    const std::optional<JsonObject> sublayer = (*sublayers)[i].AsObject();
    if (!sublayer) {
      log.Warning("Invalid sublayer in sublayers array. Index: {}. Skipped.", i);
      continue;
    }
    const std::optional<int> id = (*sublayer)["id"].AsInt();
    if (!id) {
      log.Warning("Invalid sublayer in sublayers array. Layer has no id property. Index: {}. Skipped.", i);
      continue;
    }
    const std::string name = (*sublayer)["name"].Text();
    if (name.empty()) {
      log.Warning("Invalid sublayer in sublayers array. Layer has no name. layerId: {}. Skipped.", *id);
      continue;
    }
    log.Detail("Processing layer with name {}.", name);
    const std::string type = (*sublayer)["layerType"].Text();
    if (type.empty()) {
      log.Warning("Invalid sublayer in sublayers array. Layer has no layerType. layer: {}. Skipped.", name);
      continue;
    }
    if (EqualsNoCase(type, "group")) {
      log.Detail("Layer is a group layer. Calling DoDeployPackageEx for it ({}).", name);
      if (!options) options.emplace();
      options->Set("isGroupLayer", true);
      const HRESULT hr = DoDeployPackageEx(publish_parameters, options, publish_options, &*sublayer, path, results);
      if (hr == E_ABORT) return hr;
      if (FAILED(hr)) {
        log.Warning("DoDeployPackageEx failed for group layer: {}.", name);
        ClearErrorInfo();
      } else {
        log.Detail("DoDeployPackageEx succeeded for group layer {}.", name);
      }
    }

    log.Detail("Processing sublayers for sublayer {}. Getting sceneLayer.json.", name);
    const std::string prefix = fmt::format("sublayers\\{}\\", *id);
    const std::string entry = prefix + "3dSceneLayer.json.gz";
    JsonObject sublayer_json;
    if (FAILED(GetSceneLayerJSON(entry, sublayer_json))) {
      ClearErrorInfo();
      log.Warning("Unable to find sceneLayer.json for sublayer using this path: {}. Skipped.", entry);
      continue;
    }
    log.Detail("Got sceneLayer.json with this path: {}.", entry);
    const std::string sublayer_type = sublayer_json["layerType"].Text();
    if (sublayer_type.empty()) {
      log.Warning("Invalid sublayer sceneServer.json. Layer has no layerType. Skipped.");
      continue;
    }
    if (*id >= 0 && (EqualsNoCase(sublayer_type, "3DObject") || EqualsNoCase(sublayer_type, "Point"))) {
      log.Detail("Layer is 3dObject or Point. Calling DoDeployPackageIMPL with deploySublayer=true for it.");
      m_deploySublayer = true;
      const HRESULT hr = DoDeployPackageImpl(publish_parameters, publish_options, sublayer_json, prefix);
      // A cancellation ends the walk: the layers not yet copied would be missing without a word.
      if (hr == E_ABORT) return hr;
      if (FAILED(hr)) {
        log.Warning("Failed to write cache for layerName: {}, layerID: sublayer\\{}.", name, *id);
        ClearErrorInfo();
      } else {
        log.Detail("Succesfully wrote cache for sub-layer: layerName: {}, layerID: sublayer\\{}.", name, *id);
      }
    }
  }
  return S_OK;
}

HRESULT ScenePackageOfPackages::DoDeployPackageImpl(JsonObject& publish_parameters, JsonObject* publish_options,
                                                    const JsonObject& layer, const std::string& prefix) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageImpl");
  const ServerMsgMgr& messages = Messages(m_pMsgMgr);
  log.Detail("Starting.");
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    JsonObject options_text = publish_options ? publish_options->Clone() : JsonObject();
    options_text.Remove("geocodeServiceToken");
    log.Detail("pubParams: {}, pubOptions: {}, sceneLayerJson: {}, path: {}.", publish_parameters.ToString(),
               publish_options ? options_text.ToString() : "", layer.ToString(), prefix);
  }
  if (layer.IsEmpty()) return messages.ReportError(E_FAIL, log, Message::kSceneCacheFailed);

  DeploymentInputs inputs;
  RETURN_IF_FAILED(ReadDeploymentInputs(publish_parameters, publish_options, inputs));
  if (!m_deploySublayer) RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));

  log.Detail("Create new couchDB db.");
  if (m_deploySublayer) {
    const std::optional<int> id = layer["id"].AsInt();
    if (!id) return Fail(E_FAIL, "The sublayer has no id.");
    publish_parameters.Set("id", *id);
  }
  const HRESULT created = CreateNewCouchDBDatabase(publish_parameters);
  if (m_deploySublayer) publish_parameters.Remove("id");
  if (FAILED(created)) return messages.ReportError(E_FAIL, log, Message::kSceneDatabaseFailed);
  AutoDelCouchDB guard(m_dbName, m_couchClient.get(), m_pMsgMgr);
  m_artifacts = {};
  const auto fail = [&](HRESULT hr) {
    RemoveDeploymentArtifacts();
    return hr;
  };

  bool primary_standby = false;
  if (const HRESULT hr = IsPrimaryStandbyDataStore(primary_standby); FAILED(hr)) {
    log.Warning("Could not get the architecture of the managed NoSQL datastore.");
    return fail(hr);
  }
  if (primary_standby) {
    log.Detail("Registering the couchDB db for replication.");
    IgnoreFailure(ConfigureNosqlDBReplication());
  }

  log.Detail("Gathering info to lay input and cache folders/files.");
  std::string sublayer_name;
  if (m_deploySublayer) {
    sublayer_name = layer["name"].Text();
    if (!layer["name"].IsString()) return fail(Fail(E_FAIL, "The sublayer has no name."));
  }
  FileSystemPath ssd_path;
  if (const HRESULT hr = CreateInputAndCacheFolderArtifacts(layer, inputs.item_id, inputs.target_folder, sublayer_name,
                                                            inputs.service_name, ssd_path);
      FAILED(hr)) {
    return fail(hr);
  }
  if (!m_deploySublayer || sublayer_name.empty()) {
    if (FAILED(CreateSceneService(inputs.target_folder, inputs.service_name, ssd_path, inputs.item_id))) {
      return fail(messages.ReportError(E_FAIL, log, Message::kSceneServiceFailed));
    }
  }
  log.Detail("Extracting data into couchDB db.");
  if (const HRESULT hr = CopyCacheIntoCouchDB(layer, prefix); FAILED(hr)) {
    return fail(hr == E_ABORT ? hr : messages.ReportError(E_FAIL, log, Message::kSceneCacheFailed));
  }
  guard.Commit();
  m_deployedDatabases.push_back(m_dbName);
  if (!m_deploySublayer) {
    m_rootArtifacts = m_artifacts;
  } else {
    m_rootArtifacts.created_folders.insert(m_rootArtifacts.created_folders.end(), m_artifacts.created_folders.begin(),
                                           m_artifacts.created_folders.end());
  }
  m_artifacts = {};
  return S_OK;
}

void ScenePackageOfPackages::UndoDeployment() {
  static constexpr ServerLogger log("ScenePackageOfPackages::UndoDeployment");
  const PreservedErrorInfo kept;
  for (const std::string& database : m_deployedDatabases) {
    log.Detail("Publish failed. Deleting couchDB database {}", database);
    if (m_couchClient) IgnoreFailure(m_couchClient->DeleteDB(database));
  }
  m_deployedDatabases.clear();
  m_artifacts = m_rootArtifacts;
  m_rootArtifacts = {};
  RemoveDeploymentArtifacts();
}

HRESULT ScenePackageOfPackages::CopyCacheIntoCouchDB(const JsonObject& layer, const std::string& prefix) {
  static constexpr ServerLogger log("ScenePackageHandler.CopyCacheIntoCouchDB");
  log.Detail("Starting. Loading metadata.json");
  bool current = false;
  JsonObject metadata;
  if (SUCCEEDED(ReadPackageJson(prefix + "metadata.json", metadata, false))) {
    if (!metadata["nodeCount"].AsInt()) log.Detail("Failed to get nodeCount from Metadata.Json");
    if (const std::string version = metadata["I3SVersion"].Text(); !version.empty()) {
      if (m_serviceVersion.empty()) m_serviceVersion = version;
      current = VersionNumber(version) >= 1.9F;
    }
  } else {
    ClearErrorInfo();
  }
  const std::optional<std::string> layer_type = layer["layerType"].AsString();
  if (!layer_type) return Fail(E_FAIL, "The scene layer has no \"layerType\".");
  const bool point_cloud = EqualsNoCase(*layer_type, "PointCloud");
  const bool building = EqualsNoCase(*layer_type, "building");
  return CopyEntriesIntoCouchDB(log, prefix, [&](std::string_view path) {
    if (building) {
      // A building layer holds only its summary; its content lies in the sublayers.
      const size_t summary = path.find("summary.json.gz");
      if (summary == std::string_view::npos || summary == 0) return SceneEntryTarget{};
      const std::string_view rest = path.size() > 11 ? path.substr(11) : std::string_view();
      return SceneEntryTarget{SceneEntryTarget::Kind::kDocument,
                              true,
                              "statistics_" + std::string(rest.substr(0, rest.find('.'))),
                              {},
                              {},
                              false};
    }
    if (!prefix.empty() && StartsWithNoCase(path, "resources\\styles")) return SceneEntryTarget{};
    return MapSceneEntry(path, point_cloud, current);
  });
}

// ScenePackageHandlerManager

ScenePackageHandlerManager::ScenePackageHandlerManager(const ServerMsgMgr* messages, FileSystemPath work_folder,
                                                       ServerConnection server)
    : ScenePackageHandlerBase(messages, work_folder, server),
      m_workerMsgMgr(messages),
      m_workerWorkFolder(std::move(work_folder)),
      m_workerServerConnection(std::move(server)) {}

ScenePackageHandlerManager::~ScenePackageHandlerManager() {
  const PreservedErrorInfo preserved;
  m_packageOfPackages.reset();
  m_sceneHandler.reset();
  if (m_reader) IgnoreFailure(m_reader->Close());
  if (!m_downloadedPackagePath.IsEmpty() && m_downloadedPackagePath.IsFile()) {
    IgnoreFailure(m_downloadedPackagePath.Delete());
  }
}

HRESULT ScenePackageHandlerManager::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("ScenePackageHandlerManager::Init");
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  if (GetRegInt("UseHttpRanges") != 0 && !m_pkgMetadataPath.IsEmpty()) {
    log.Detail("Using http ranges.");
    if (!m_portalClient || m_portalClient->HttpRequest() == nullptr) return Fail(E_FAIL, "This needs a portal.");
    auto reader = std::make_shared<SlpkHttpReader>(m_pMsgMgr, m_portalClient->HttpRequest());
    m_reader = reader;
    RETURN_IF_FAILED(
        reader->Open(PropertySet{{"httpRangesPath", m_pkgMetadataPath.Text()}, {"packageItemDataUrl", m_itemDataUrl}}));
    if (m_dataFileName.empty()) m_dataFileName = ItemFileName(params);
    return ChooseWorker();
  }
  log.Detail("Using downloaded slpk.");
  auto reader = std::make_shared<SlpkFileReader>(m_pMsgMgr);
  m_reader = reader;
  RETURN_IF_FAILED(reader->Open(PropertySet{{"slpkPath", m_dataFilePath.Text()}}));
  m_downloadedPackagePath = m_dataFilePath;
  return ChooseWorker();
}

HRESULT ScenePackageHandlerManager::ChooseWorker() {
  static constexpr ServerLogger log("ScenePackageHandlerManager::Init");
  log.Detail("Loading metadata.json to decide publisher type.");
  JsonObject metadata;
  if (SUCCEEDED(ReadPackageJson("metadata.json", metadata, false))) {
    m_isExtended = EqualsNoCase(metadata["folderPattern"].Text(), "EXTENDED");
  } else {
    ClearErrorInfo();
  }
  if (m_isExtended) {
    m_packageOfPackages =
        std::make_unique<ScenePackageOfPackages>(m_workerMsgMgr, m_workerWorkFolder, m_workerServerConnection);
    return m_packageOfPackages->InitFromManager(*this);
  }
  m_sceneHandler = std::make_unique<ScenePackageHandler>(m_workerMsgMgr, m_workerWorkFolder, m_workerServerConnection);
  return m_sceneHandler->InitFromManager(*this);
}

HRESULT ScenePackageHandlerManager::DoDeployPackage(const JsonObject& publish_parameters,
                                                    const std::optional<PropertySet>& geocode_options,
                                                    JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("ScenePackageHandlerManager::DoDeployPackage");
  const ScopedMethodLogger scope(log, LogCode{23885}, LogCode{23886});
  PortalFileHandler* worker = m_sceneHandler.get();
  if (m_isExtended && m_packageOfPackages) worker = m_packageOfPackages.get();
  if (worker == nullptr) return Fail(E_FAIL, "The scene layer package was not opened.");
  return worker->DoDeployPackage(publish_parameters, geocode_options, publish_options, results);
}

}  // namespace zandrel
