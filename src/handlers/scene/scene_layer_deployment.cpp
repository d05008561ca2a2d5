/*
 * Deploys one scene layer step by step: database, replication, folders and files, service,
 * entries, then the hand-over. ReadDeploymentInputs checks the names first, before anything
 * exists; DeployLayer then follows the SceneLayerDeployment it is given, which tells it how to
 * name the database and how to copy the entries. Two mechanisms take a failed layer back: the
 * guard deletes the database, and `fail` removes the service and folders recorded in artifacts_. A
 * step that returns without `fail` after the folders are laid out would leave them behind.
 */
#include "handlers/scene/scene_layer_deployment.h"

#include <optional>
#include <string>
#include <utility>

#include "handlers/scene/scene_package_handler_base.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// The parameters of a layer's database: the publish parameters, with the database's id where the deployment gives one
// and a sublayer's own id for a sublayer.
HRESULT DatabaseParameters(const JsonObject& publish_parameters, const JsonObject& layer,
                           const SceneLayerDeployment& how, JsonObject& parameters) {
  // Cloned so that setting the id does not touch the parameters that the caller goes on using.
  parameters = publish_parameters.Clone();
  if (how.database_id) parameters.Set("id", *how.database_id);
  // Comes after database_id, so a sublayer's own id wins when both are given.
  if (how.sublayer) {
    const std::optional<int> id = layer["id"].AsInt();
    if (!id) return Fail(E_FAIL, "The sublayer has no id.");
    parameters.Set("id", *id);
  }
  return S_OK;
}

// A sublayer without a name would be laid out in the root service's own folders, over its files, and its database
// would then go with the service that it cannot get.
HRESULT SublayerName(const JsonObject& layer, std::string& name) {
  if (!layer["name"].IsString() || layer["name"].Text().empty()) return Fail(E_FAIL, "The sublayer has no name.");
  name = layer["name"].Text();
  return S_OK;
}

}  // namespace

SceneLayerType ParseSceneLayerType(std::string_view text) {
  static constexpr std::pair<std::string_view, SceneLayerType> kTypes[] = {
      {"group", SceneLayerType::kGroup},           {"building", SceneLayerType::kBuilding},
      {"3DObject", SceneLayerType::kObject3D},     {"Point", SceneLayerType::kPoint},
      {"PointCloud", SceneLayerType::kPointCloud}, {"Voxel", SceneLayerType::kVoxel},
  };
  for (const auto& [name, type] : kTypes) {
    // Whole names are compared, so "PointCloud" is not taken for "Point" although that stands
    // earlier in the table.
    if (EqualsNoCase(text, name)) return type;
  }
  return SceneLayerType::kOther;
}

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
  if (inputs.service_name.empty()) return Fail(E_FAIL, "The service has no name.");
  if (!FileSystemPath::IsPlainName(inputs.service_name)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a service.", inputs.service_name);
  }
  // An empty folder is allowed, and the service then belongs to no folder; the service name, in
  // contrast, is required.
  if (!inputs.target_folder.empty() && !FileSystemPath::IsPlainName(inputs.target_folder)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a server folder.", inputs.target_folder);
  }
  return S_OK;
}

HRESULT ScenePackageHandlerBase::DeployLayer(const ServerLogger& log, const JsonObject& publish_parameters,
                                             const DeploymentInputs& inputs, const JsonObject& layer,
                                             const SceneLayerDeployment& how) {
  JsonObject parameters;
  log.Detail("Create new couchDB db.");
  RETURN_IF_FAILED(DatabaseParameters(publish_parameters, layer, how, parameters));
  if (FAILED(CreateNewCouchDBDatabase(parameters))) {
    return Messages().ReportError(E_FAIL, log, Message::kSceneDatabaseFailed);
  }
  // CreateNewCouchDBDatabase sets db_name_ and the client, so the guard can be made only after it.
  // From here on each return before Commit deletes the database.
  AutoDelCouchDB guard(db_name_, couch_client_.get(), messages_);
  // Forgets what an earlier layer created, so that a failure of this one takes back only its own
  // service and folders.
  artifacts_ = {};
  const auto fail = [&](HRESULT hr) {
    // Runs while the guard is still alive: the service and folders go first, the database when the
    // function returns.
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
    // Replication is no condition of the deployment: ConfigureNosqlDBReplication logs a failure,
    // clears its error and reports success.
    IgnoreFailure(ConfigureNosqlDBReplication());
  }

  log.Detail("{}", how.laying_out_line);
  std::string sublayer_name;
  if (how.sublayer) {
    if (const HRESULT hr = SublayerName(layer, sublayer_name); FAILED(hr)) return fail(hr);
  }
  FileSystemPath ssd_path;
  if (const HRESULT hr = CreateInputAndCacheFolderArtifacts(layer, inputs.item_id, inputs.target_folder, sublayer_name,
                                                            inputs.service_name, ssd_path);
      FAILED(hr)) {
    return fail(hr);
  }
  // A named sublayer is reached through the root service, so a service is created only for a layer
  // without a sublayer name. It exists before the entries are copied, which is why a failed copy
  // has to remove it again.
  if (sublayer_name.empty()) {
    if (!how.service_line.empty()) log.Detail("{}", how.service_line);
    if (FAILED(CreateSceneService(inputs.target_folder, inputs.service_name, ssd_path, inputs.item_id))) {
      return fail(Messages().ReportError(E_FAIL, log, Message::kSceneServiceFailed));
    }
  }
  log.Detail("Extracting data into couchDB db.");
  if (const HRESULT hr = how.copy(); FAILED(hr)) {
    // A cancellation stays one, so that the tool says that it was cancelled.
    return fail(hr == E_ABORT ? hr : Messages().ReportError(E_FAIL, log, Message::kSceneCacheFailed));
  }
  // Must come before hand_over, which may go through this list, as HandDatabasesToTheService does.
  // Without a hand_over the name stays in the list for a later one.
  databases_deployed_.push_back(db_name_);
  if (how.hand_over) {
    if (const HRESULT hr = how.hand_over(); FAILED(hr)) return fail(hr);
  }
  guard.Commit();
  return S_OK;
}

}  // namespace zandrel
