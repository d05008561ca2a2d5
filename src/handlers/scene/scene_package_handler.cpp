/*
 * Deploys a package that holds a single scene layer. DoDeployPackage checks the server, the names
 * and the layer's JSON before it creates anything, then lets the base class's DeployLayer do the
 * work, with CopyCacheIntoCouchDB as its copy step and HandDatabasesToTheService as its last one.
 * The copy picks voxel or other mapping by the layer's type and works out from the package's
 * versions whether the layer is current. The versions are kept in members that InitFromManager
 * sets up, so that call has to come first.
 */
#include "handlers/scene/scene_package_handler.h"

#include "module/hosting/data_store_calls.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// Flushes and drops the couch client here, before the base class's destructor closes the reader.
ScenePackageHandler::~ScenePackageHandler() { ReleaseWorker(); }

HRESULT ScenePackageHandler::Init(const PortalHandlerInitParams&) { return InvalidInitCall("ScenePackageHandler"); }

HRESULT ScenePackageHandler::InitFromManager(ScenePackageHandlerBase& manager) {
  return InitWorkerFromManager(manager);
}

HRESULT ScenePackageHandler::DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                             JsonObject* publish_options, std::string&) {
  static constexpr ServerLogger log("ScenePackageHandler::DoDeployPackage");
  if (!server_object_admin_) return Fail(E_FAIL, "There is no connection to the server.");

  log.Detail("Starting - validate couchDB.");
  RETURN_IF_FAILED(ZandrelHelper::PrepareNoSqlDB(*server_object_admin_, Messages().Messages()));
  DeploymentInputs inputs;
  RETURN_IF_FAILED(ReadDeploymentInputs(publish_parameters, publish_options, inputs));
  // Asked early, so that a name already taken is refused before a database is made; it is asked
  // again just before the folders are created.
  RETURN_IF_FAILED(CheckServiceNameFree(inputs.target_folder, inputs.service_name));
  JsonObject layer;
  RETURN_IF_FAILED(ReadSceneLayer(log, layer));

  // The id 0 replaces whatever "id" the publish parameters have, so the middle part of the
  // database's name is 0 for such a package.
  const SceneLayerDeployment how{.database_id = 0,
                                 .laying_out_line = "Getting info to create the scene service configuration.",
                                 .service_line = "Creating the scene service configuration.",
                                 .copy = [&] { return CopyCacheIntoCouchDB(layer); },
                                 .hand_over = [&] { return HandDatabasesToTheService(); }};
  RETURN_IF_FAILED(DeployLayer(log, publish_parameters, inputs, layer, how));
  // The service is live now. Forgetting the artifacts keeps a later RemoveDeploymentArtifacts from
  // deleting it.
  artifacts_ = {};
  RETURN_IF_FAILED(ReleaseDeploymentResources());
  return S_OK;
}

HRESULT ScenePackageHandler::ReadSceneLayer(const ServerLogger& log, JsonObject& layer) {
  log.Detail("Reading the scene layer json.");
  // An entry that reads but holds an empty object counts as absent too. The error of the first try
  // is cleared, so that it is not reported when the second succeeds.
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

// The first version seen becomes the service's version, and the threshold only rises. From 1.9,
// "2.1" lifts both min_current_version_ and current_version_ to 2.1, while "1.6" changes neither
// but still becomes service_version_ if that is empty.
void ScenePackageHandler::ApplyVersion(const std::string& version) {
  if (service_version_.empty()) service_version_ = version;
  if (const float number = SceneVersionNumber(version); number >= min_current_version_) {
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

  const SceneLayerType type = ParseSceneLayerType(*layer_type);
  // Voxel layers leave here, before "metadata.json" is looked at; their version comes from the
  // layer's JSON.
  if (type == SceneLayerType::kVoxel) {
    const std::string version = layer["version"].Text();
    // A voxel layer without a version cannot be served: its cache is refused rather than left empty.
    if (version.empty()) return Fail(E_FAIL, "The voxel layer has no \"version\".");
    ApplyVersion(version);
    return CopyVoxelCacheIntoCouchDB();
  }

  // Stays false when the package has no "metadata.json" or no "I3SVersion" in it. It affects how
  // textures are named and typed.
  bool current = false;
  JsonObject metadata;
  if (SUCCEEDED(ReadPackageJson("metadata.json", metadata, false))) {
    if (!metadata["nodeCount"].AsInt()) log.Detail("Failed to get nodeCount.");
    if (const std::string version = metadata["I3SVersion"].Text(); !version.empty()) {
      if (service_version_.empty()) service_version_ = version;
      // Compared with the threshold but does not raise it: against 1.9, "1.8" is not current and
      // "1.9" is.
      current = SceneVersionNumber(version) >= min_current_version_;
    }
  } else {
    ClearErrorInfo();
  }
  const bool point_cloud = type == SceneLayerType::kPointCloud;
  if (point_cloud) {
    // Comes after the metadata, so it does not change `current`, and an "I3SVersion" already taken
    // as service_version_ stays.
    if (const std::string version = layer["store"]["version"].Text(); !version.empty()) ApplyVersion(version);
  }
  return CopyOtherCachesIntoCouchDB({.point_cloud = point_cloud, .current = current});
}

HRESULT ScenePackageHandler::CopyOtherCachesIntoCouchDB(SceneLayerTraits layer) {
  static constexpr ServerLogger log("ScenePackageHandler::CopyOtherCachesIntoCouchDB");
  // The empty prefix takes in the whole package, since this handler has no sublayers.
  return CopyEntriesIntoCouchDB(log, "", [&](std::string_view path) { return MapSceneEntry(path, layer); });
}

HRESULT ScenePackageHandler::CopyVoxelCacheIntoCouchDB() {
  static constexpr ServerLogger log("ScenePackageHandler::CopyVoxelCacheIntoCouchDB");
  return CopyEntriesIntoCouchDB(log, "", MapVoxelEntry);
}

}  // namespace zandrel
