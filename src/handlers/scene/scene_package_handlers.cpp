#include "handlers/scene/scene_package_handlers.h"

#include <cstdlib>

#include "module/hosting/data_store_calls.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// The package's own file name, which names its databases, when it is read where it lies.
std::string ItemFileName(const PortalHandlerInitParams& params) {
  const std::string name = params.fileName.substr(params.fileName.find_last_of("/\\") + 1);
  return name.empty() ? "scene.slpk" : name;
}

HRESULT InvalidCodePath(std::string_view class_name) {
  return Fail(E_FAIL, "Invalid code path: {}.Init called.", class_name);
}

// A decimal text as a number; 0 for one that is none.
float VersionNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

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
      if (const HRESULT hr = Messages().CheckTrackCancel(); FAILED(hr)) {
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
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");

  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*server_object_admin_, Messages().Messages()));
  DeploymentInputs inputs;
  RETURN_IF_FAILED(ReadDeploymentInputs(publish_parameters, publish_options, inputs));
  RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));
  JsonObject layer;
  RETURN_IF_FAILED(ReadSceneLayer(log, layer));

  const SceneLayerDeployment how{.database_id = 0,
                                 .laying_out_line = "Getting info to create the scene service configuration.",
                                 .service_line = "Creating the scene service configuration.",
                                 .copy = [&] { return CopyCacheIntoCouchDB(layer); },
                                 .hand_over = [&] { return HandDatabasesToTheService(); }};
  RETURN_IF_FAILED(DeployLayer(log, publish_parameters, inputs, layer, how));
  artifacts_ = {};
  RETURN_IF_FAILED(ReleaseDeploymentResources());
  return S_OK;
}

HRESULT ScenePackageHandler::ReadSceneLayer(const ServerLogger& log, JsonObject& layer) {
  log.Detail("Reading the scene layer json.");
  if (FAILED(GetSceneLayerJSON("", layer)) || layer.IsEmpty()) {
    ClearErrorInfo();
    if (FAILED(GetSceneLayerJSON("layer.json.gz", layer))) {
      log.Error("Failed to get the scene layer json.");
      return Messages().ReportError(E_FAIL, log, Message::kSceneCacheFailed);
    }
  }
  // A layer with neither is deployed all the same.
  log.Detail("Validate layer has id or name.");
  if (!layer["id"].AsInt()) {
    const std::string name = layer["name"].Text();
    if (!name.empty()) {
      log.Detail("The layer id could not be read; the layer is named {}.", name);
    } else {
      log.Detail("Failed to get both layerID and LayerName.");
    }
  }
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

HRESULT ScenePackageOfPackages::DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                                JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackage");
  HRESULT hr = DoDeployPackageEx(publish_parameters, publish_options, nullptr, "", results);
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

HRESULT ScenePackageOfPackages::DoDeployPackageEx(const JsonObject& publish_parameters, JsonObject* publish_options,
                                                  const JsonObject* group_layer, const std::string& path,
                                                  std::string& results) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageEx");
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");
  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*server_object_admin_, Messages().Messages()));

  log.Detail("See if it is a group layer.");
  const bool group = group_layer != nullptr;
  log.Detail("Reading the scene layer json for path: {}", path.empty() ? "root" : path);
  JsonObject layer;
  if (group) {
    layer = *group_layer;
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
    const std::optional<SublayerEntry> entry = ReadSublayerEntry((*sublayers)[i], i);
    if (!entry) continue;
    // A cancellation ends the walk: the layers not yet copied would be missing without a word.
    RETURN_IF_FAILED(DeploySublayer(publish_parameters, publish_options, *entry, path, results));
  }
  return S_OK;
}

std::optional<ScenePackageOfPackages::SublayerEntry> ScenePackageOfPackages::ReadSublayerEntry(const JsonValue& element,
                                                                                               size_t index) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageEx");
  std::optional<JsonObject> sublayer = element.AsObject();
  if (!sublayer) {
    log.Warning("Invalid sublayer in sublayers array. Index: {}. Skipped.", index);
    return std::nullopt;
  }
  const std::optional<int> id = (*sublayer)["id"].AsInt();
  if (!id) {
    log.Warning("Invalid sublayer in sublayers array. Layer has no id property. Index: {}. Skipped.", index);
    return std::nullopt;
  }
  std::string name = (*sublayer)["name"].Text();
  if (name.empty()) {
    log.Warning("Invalid sublayer in sublayers array. Layer has no name. layerId: {}. Skipped.", *id);
    return std::nullopt;
  }
  log.Detail("Processing layer with name {}.", name);
  const std::string type = (*sublayer)["layerType"].Text();
  if (type.empty()) {
    log.Warning("Invalid sublayer in sublayers array. Layer has no layerType. layer: {}. Skipped.", name);
    return std::nullopt;
  }
  return SublayerEntry{std::move(*sublayer), *id, std::move(name), EqualsNoCase(type, "group")};
}

HRESULT ScenePackageOfPackages::DeploySublayer(const JsonObject& publish_parameters, JsonObject* publish_options,
                                               const SublayerEntry& entry, const std::string& path,
                                               std::string& results) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageEx");
  if (entry.group) {
    log.Detail("Layer is a group layer. Calling DoDeployPackageEx for it ({}).", entry.name);
    const HRESULT hr = DoDeployPackageEx(publish_parameters, publish_options, &entry.json, path, results);
    if (hr == E_ABORT) return hr;
    if (FAILED(hr)) {
      log.Warning("DoDeployPackageEx failed for group layer: {}.", entry.name);
      ClearErrorInfo();
    } else {
      log.Detail("DoDeployPackageEx succeeded for group layer {}.", entry.name);
    }
  }

  // A group is looked for in the sublayer folders too.
  log.Detail("Processing sublayers for sublayer {}. Getting sceneLayer.json.", entry.name);
  const std::string prefix = fmt::format("sublayers\\{}\\", entry.id);
  const std::string layer_entry = prefix + "3dSceneLayer.json.gz";
  JsonObject layer;
  if (FAILED(GetSceneLayerJSON(layer_entry, layer))) {
    ClearErrorInfo();
    log.Warning("Unable to find sceneLayer.json for sublayer using this path: {}. Skipped.", layer_entry);
    return S_OK;
  }
  log.Detail("Got sceneLayer.json with this path: {}.", layer_entry);
  const std::string type = layer["layerType"].Text();
  if (type.empty()) {
    log.Warning("Invalid sublayer sceneServer.json. Layer has no layerType. Skipped.");
    return S_OK;
  }
  if (entry.id < 0 || (!EqualsNoCase(type, "3DObject") && !EqualsNoCase(type, "Point"))) return S_OK;
  log.Detail("Layer is 3dObject or Point. Calling DoDeployPackageIMPL with deploySublayer=true for it.");
  deploy_sublayer_ = true;
  const HRESULT hr = DoDeployPackageImpl(publish_parameters, publish_options, layer, prefix);
  if (hr == E_ABORT) return hr;
  if (FAILED(hr)) {
    log.Warning("Failed to write cache for layerName: {}, layerID: sublayer\\{}.", entry.name, entry.id);
    ClearErrorInfo();
  } else {
    log.Detail("Succesfully wrote cache for sub-layer: layerName: {}, layerID: sublayer\\{}.", entry.name, entry.id);
  }
  return S_OK;
}

HRESULT ScenePackageOfPackages::DoDeployPackageImpl(const JsonObject& publish_parameters, JsonObject* publish_options,
                                                    const JsonObject& layer, const std::string& prefix) {
  static constexpr ServerLogger log("ScenePackageOfPackages::DoDeployPackageImpl");
  log.Detail("Starting.");
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    JsonObject options_text = publish_options ? publish_options->Clone() : JsonObject();
    options_text.Remove("geocodeServiceToken");
    log.Detail("pubParams: {}, pubOptions: {}, sceneLayerJson: {}, path: {}.", publish_parameters.ToString(),
               publish_options ? options_text.ToString() : "", layer.ToString(), prefix);
  }
  if (layer.IsEmpty()) return Messages().ReportError(E_FAIL, log, Message::kSceneCacheFailed);

  DeploymentInputs inputs;
  RETURN_IF_FAILED(ReadDeploymentInputs(publish_parameters, publish_options, inputs));
  SceneLayerDeployment how{.laying_out_line = "Gathering info to lay input and cache folders/files.",
                           .copy = [&] { return CopyCacheIntoCouchDB(layer, prefix); }};
  if (deploy_sublayer_) {
    // A sublayer's database is named by its own id, and its folders and ".ssd" by its name.
    how.database_id = layer["id"].AsInt();
    if (!how.database_id) return Fail(E_FAIL, "The sublayer has no id.");
    if (!layer["name"].IsString()) return Fail(E_FAIL, "The sublayer has no name.");
    how.sublayer_name = layer["name"].Text();
  } else {
    RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));
  }
  RETURN_IF_FAILED(DeployLayer(log, publish_parameters, inputs, layer, how));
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
