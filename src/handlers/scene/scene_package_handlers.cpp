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
  if (!reader_ || !couch_client_) return E_UNEXPECTED;
  const int count = reader_->GetFileCount();
  if (count < 0) return Fail(E_FAIL, "The entries of the package cannot be counted.");
  log.Detail("Starting main loop. Total file count: {}", count);
  const int interval = count / 20;
  log.Detail("fileLogInterval: {}", interval);
  for (int i = 0; i < count; ++i) {
    if (interval > 0 && i > interval && i % interval == 0) {
      if (const HRESULT hr = Messages(messages_).CheckTrackCancel(); FAILED(hr)) {
        log.Log(LogLevel::kProgress, LogCode::kStep, "The job was canceled.");
        return hr;
      }
      log.Detail("Percentage: {}", static_cast<int>(i * 100.0 / count));
    }
    std::string bytes;
    std::string name;
    if (FAILED(reader_->ReadFile(i, bytes, name)) || name.empty()) {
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
  RETURN_IF_FAILED(couch_client_->FlushDocBuffer());
  log.Detail("Main loop finished. Calling couchDBClient.Compact(db)");
  return couch_client_->CompactCouchDB(db_name_);
}

// ScenePackageHandler

ScenePackageHandler::~ScenePackageHandler() {
  // The reason of a failed run outlives the handler: the tool shows it after the handler is gone.
  const PreservedErrorInfo preserved;
  inflate_buffer_.reset();
  if (couch_client_) IgnoreFailure(couch_client_->FlushDocBuffer());
  couch_client_.reset();
}

HRESULT ScenePackageHandler::Init(const PortalHandlerInitParams&) { return InvalidCodePath("ScenePackageHandler"); }

HRESULT ScenePackageHandler::InitFromManager(ScenePackageHandlerBase& manager) {
  RETURN_IF_FAILED(ScenePackageHandlerBase::InitFromManager(manager));
  RETURN_IF_FAILED(CreatePortalConnection());
  min_current_version_ = 1.9F;
  current_version_ = "1.9";
  inflate_buffer_ = std::make_unique<unsigned char[]>(kInflateBufferSize);
  return S_OK;
}

HRESULT ScenePackageHandler::DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                             JsonObject* publish_options, std::string&) {
  static constexpr ServerLogger log("ScenePackageHandler::DoDeployPackage");
  const ServerMsgMgr& messages = Messages(messages_);
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");

  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*server_object_admin_, messages.Messages()));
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
  AutoDelCouchDB guard(db_name_, couch_client_.get(), messages_);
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
  artifacts_ = {};
  RETURN_IF_FAILED(ReleaseDeploymentResources());
  return S_OK;
}

void ScenePackageHandler::ApplyVersion(const std::string& version) {
  if (service_version_.empty()) service_version_ = version;
  if (const float number = VersionNumber(version); number >= min_current_version_) {
    min_current_version_ = number;
    current_version_ = version;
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
      if (service_version_.empty()) service_version_ = version;
      current = VersionNumber(version) >= min_current_version_;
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
  inflate_buffer_.reset();
  if (couch_client_) IgnoreFailure(couch_client_->FlushDocBuffer());
  couch_client_.reset();
}

HRESULT ScenePackageOfPackages::Init(const PortalHandlerInitParams&) {
  return InvalidCodePath("ScenePackageOfPackages");
}

HRESULT ScenePackageOfPackages::InitFromManager(ScenePackageHandlerBase& manager) {
  RETURN_IF_FAILED(ScenePackageHandlerBase::InitFromManager(manager));
  RETURN_IF_FAILED(CreatePortalConnection());
  min_current_version_ = 1.9F;
  current_version_ = "1.9";
  inflate_buffer_ = std::make_unique<unsigned char[]>(kInflateBufferSize);
  sublayers_key_ = "sublayers";
  deploy_sublayer_ = false;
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
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");
  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*server_object_admin_, Messages(messages_).Messages()));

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
  deploy_sublayer_ = false;
  if (!group) {
    log.Detail("Not a group layer. It is the building scene layer. Deploy it.");
    RETURN_IF_FAILED(DoDeployPackageImpl(publish_parameters, publish_options, layer, path));
  }

  log.Detail("Now that scene Layer cache is deployed create the sub layer caches...");
  const std::optional<JsonArray> sublayers = layer[sublayers_key_].AsArray();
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
      deploy_sublayer_ = true;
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
  const ServerMsgMgr& messages = Messages(messages_);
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
  if (!deploy_sublayer_) RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));

  log.Detail("Create new couchDB db.");
  if (deploy_sublayer_) {
    const std::optional<int> id = layer["id"].AsInt();
    if (!id) return Fail(E_FAIL, "The sublayer has no id.");
    publish_parameters.Set("id", *id);
  }
  const HRESULT created = CreateNewCouchDBDatabase(publish_parameters);
  if (deploy_sublayer_) publish_parameters.Remove("id");
  if (FAILED(created)) return messages.ReportError(E_FAIL, log, Message::kSceneDatabaseFailed);
  AutoDelCouchDB guard(db_name_, couch_client_.get(), messages_);
  artifacts_ = {};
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
  if (deploy_sublayer_) {
    sublayer_name = layer["name"].Text();
    if (!layer["name"].IsString()) return fail(Fail(E_FAIL, "The sublayer has no name."));
  }
  FileSystemPath ssd_path;
  if (const HRESULT hr = CreateInputAndCacheFolderArtifacts(layer, inputs.item_id, inputs.target_folder, sublayer_name,
                                                            inputs.service_name, ssd_path);
      FAILED(hr)) {
    return fail(hr);
  }
  if (!deploy_sublayer_ || sublayer_name.empty()) {
    if (FAILED(CreateSceneService(inputs.target_folder, inputs.service_name, ssd_path, inputs.item_id))) {
      return fail(messages.ReportError(E_FAIL, log, Message::kSceneServiceFailed));
    }
  }
  log.Detail("Extracting data into couchDB db.");
  if (const HRESULT hr = CopyCacheIntoCouchDB(layer, prefix); FAILED(hr)) {
    return fail(hr == E_ABORT ? hr : messages.ReportError(E_FAIL, log, Message::kSceneCacheFailed));
  }
  guard.Commit();
  deployed_databases_.push_back(db_name_);
  if (!deploy_sublayer_) {
    root_artifacts_ = artifacts_;
  } else {
    root_artifacts_.created_folders.insert(root_artifacts_.created_folders.end(), artifacts_.created_folders.begin(),
                                           artifacts_.created_folders.end());
  }
  artifacts_ = {};
  return S_OK;
}

void ScenePackageOfPackages::UndoDeployment() {
  static constexpr ServerLogger log("ScenePackageOfPackages::UndoDeployment");
  const PreservedErrorInfo kept;
  for (const std::string& database : deployed_databases_) {
    log.Detail("Publish failed. Deleting couchDB database {}", database);
    if (couch_client_) IgnoreFailure(couch_client_->DeleteDB(database));
  }
  deployed_databases_.clear();
  artifacts_ = root_artifacts_;
  root_artifacts_ = {};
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
      if (service_version_.empty()) service_version_ = version;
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
      worker_messages_(messages),
      worker_work_folder_(std::move(work_folder)),
      worker_server_connection_(std::move(server)) {}

ScenePackageHandlerManager::~ScenePackageHandlerManager() {
  const PreservedErrorInfo preserved;
  package_of_packages_.reset();
  scene_handler_.reset();
  if (reader_) IgnoreFailure(reader_->Close());
  if (!downloaded_package_path_.IsEmpty() && downloaded_package_path_.IsFile()) {
    IgnoreFailure(downloaded_package_path_.Delete());
  }
}

HRESULT ScenePackageHandlerManager::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("ScenePackageHandlerManager::Init");
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  if (GetRegInt("UseHttpRanges") != 0 && !pkg_metadata_path_.IsEmpty()) {
    log.Detail("Using http ranges.");
    if (!portal_client_ || portal_client_->HttpRequest() == nullptr) return Fail(E_FAIL, "This needs a portal.");
    auto reader = std::make_shared<SlpkHttpReader>(messages_, portal_client_->HttpRequest());
    reader_ = reader;
    RETURN_IF_FAILED(reader->Open(
        PropertySet{{"httpRangesPath", pkg_metadata_path_.Text()}, {"packageItemDataUrl", item_data_url_}}));
    if (data_file_name_.empty()) data_file_name_ = ItemFileName(params);
    return ChooseWorker();
  }
  log.Detail("Using downloaded slpk.");
  auto reader = std::make_shared<SlpkFileReader>(messages_);
  reader_ = reader;
  RETURN_IF_FAILED(reader->Open(PropertySet{{"slpkPath", data_file_path_.Text()}}));
  downloaded_package_path_ = data_file_path_;
  return ChooseWorker();
}

HRESULT ScenePackageHandlerManager::ChooseWorker() {
  static constexpr ServerLogger log("ScenePackageHandlerManager::Init");
  log.Detail("Loading metadata.json to decide publisher type.");
  JsonObject metadata;
  if (SUCCEEDED(ReadPackageJson("metadata.json", metadata, false))) {
    is_extended_ = EqualsNoCase(metadata["folderPattern"].Text(), "EXTENDED");
  } else {
    ClearErrorInfo();
  }
  if (is_extended_) {
    package_of_packages_ =
        std::make_unique<ScenePackageOfPackages>(worker_messages_, worker_work_folder_, worker_server_connection_);
    return package_of_packages_->InitFromManager(*this);
  }
  scene_handler_ =
      std::make_unique<ScenePackageHandler>(worker_messages_, worker_work_folder_, worker_server_connection_);
  return scene_handler_->InitFromManager(*this);
}

HRESULT ScenePackageHandlerManager::DoDeployPackage(const JsonObject& publish_parameters,
                                                    const std::optional<PropertySet>& geocode_options,
                                                    JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("ScenePackageHandlerManager::DoDeployPackage");
  const ScopedMethodLogger scope(log, LogCode{23885}, LogCode{23886});
  PortalFileHandler* worker = scene_handler_.get();
  if (is_extended_ && package_of_packages_) worker = package_of_packages_.get();
  if (worker == nullptr) return Fail(E_FAIL, "The scene layer package was not opened.");
  return worker->DoDeployPackage(publish_parameters, geocode_options, publish_options, results);
}

}  // namespace zandrel
