#include "handlers/scene/scene_package_of_packages.h"

#include <algorithm>

#include "module/hosting/data_store_calls.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

ScenePackageOfPackages::~ScenePackageOfPackages() { ReleaseWorker(); }

HRESULT ScenePackageOfPackages::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("ScenePackageOfPackages");
}

HRESULT ScenePackageOfPackages::InitFromManager(ScenePackageHandlerBase& manager) {
  RETURN_IF_FAILED(InitWorkerFromManager(manager));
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
  const SceneLayerType layer_type = ParseSceneLayerType(layer["layerType"].Text());
  if (layer_type != SceneLayerType::kGroup && layer_type != SceneLayerType::kBuilding) {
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
  return SublayerEntry{std::move(*sublayer), *id, std::move(name), ParseSceneLayerType(type) == SceneLayerType::kGroup};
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
  const SceneLayerType layer_type = ParseSceneLayerType(type);
  if (entry.id < 0 || (layer_type != SceneLayerType::kObject3D && layer_type != SceneLayerType::kPoint)) return S_OK;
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
  if (!deploy_sublayer_) RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));
  const SceneLayerDeployment how{.sublayer = deploy_sublayer_,
                                 .laying_out_line = "Gathering info to lay input and cache folders/files.",
                                 .copy = [&] { return CopyCacheIntoCouchDB(layer, prefix); }};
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
      current = SceneVersionNumber(version) >= 1.9F;
    }
  } else {
    ClearErrorInfo();
  }
  const std::optional<std::string> layer_type = layer["layerType"].AsString();
  if (!layer_type) return Fail(E_FAIL, "The scene layer has no \"layerType\".");
  const SceneLayerType type = ParseSceneLayerType(*layer_type);
  const bool point_cloud = type == SceneLayerType::kPointCloud;
  const bool building = type == SceneLayerType::kBuilding;
  return CopyEntriesIntoCouchDB(log, prefix, [&](std::string_view name) {
    if (building) {
      // A building layer holds only its summary; its content lies in the sublayers.
      std::string_view path = name.substr(name.starts_with('\\') ? 1 : 0);
      path.remove_prefix(std::min(prefix.size(), path.size()));
      const size_t summary = path.find("summary.json.gz");
      if (summary == std::string_view::npos || summary == 0) return SceneEntryTarget{};
      const std::string_view rest = path.size() > 11 ? path.substr(11) : std::string_view();
      return SceneEntryTarget{.kind = SceneEntryTarget::Kind::kDocument,
                              .inflate = true,
                              .document = "statistics_" + std::string(rest.substr(0, rest.find('.')))};
    }
    return MapSceneEntry(name, {.point_cloud = point_cloud, .current = current}, prefix);
  });
}

}  // namespace zandrel
