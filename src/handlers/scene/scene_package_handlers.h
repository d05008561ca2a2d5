#pragma once

#include <memory>
#include <string>
#include <vector>

#include "handlers/scene/scene_package_handler_base.h"

namespace zandrel {

// Deploys a package of one scene layer: a database for the layer, the service's folders and files, a started
// SceneServer service, and the package's entries copied into the database. A deployment that fails leaves neither
// database nor service nor folders behind.
class ScenePackageHandler final : public ScenePackageHandlerBase {
 public:
  using ScenePackageHandlerBase::ScenePackageHandlerBase;
  ~ScenePackageHandler() override;

  // The manager is the one to initialise: E_FAIL.
  HRESULT Init(const PortalHandlerInitParams&) override;
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;
  HRESULT InitFromManager(ScenePackageHandlerBase& manager) override;

  // Chooses the copy by the layer's type and version.
  HRESULT CopyCacheIntoCouchDB(const JsonObject& layer);
  HRESULT CopyOtherCachesIntoCouchDB(bool point_cloud, bool current);
  HRESULT CopyVoxelCacheIntoCouchDB();

 private:
  // "3dSceneLayer.json.gz", or else "layer.json.gz".
  HRESULT ReadSceneLayer(const ServerLogger& log, JsonObject& layer);
  void ApplyVersion(const std::string& version);
};

// Deploys a package of packages ("folderPattern" "EXTENDED"): the root layer as one layer with its service, then each
// 3DObject and Point sublayer, found through the root's "sublayers" and its groups, into a database of its own with
// folders under the root service's. A sublayer that fails is a warning; a cancellation ends the whole deployment.
class ScenePackageOfPackages final : public ScenePackageHandlerBase {
 public:
  using ScenePackageHandlerBase::ScenePackageHandlerBase;
  ~ScenePackageOfPackages() override;

  HRESULT Init(const PortalHandlerInitParams&) override;
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;
  HRESULT InitFromManager(ScenePackageHandlerBase& manager) override;

  // Deploys the layer at `path` ("3dSceneLayer.json.gz" of the package's root when empty), or the group layer given
  // by its parent, and walks its sublayers when it is a group or building layer.
  HRESULT DoDeployPackageEx(const JsonObject& publish_parameters, JsonObject* publish_options,
                            const JsonObject* group_layer, const std::string& path, std::string& results);
  // `prefix` is empty for a root layer and "sublayers\<id>\" for a sublayer.
  HRESULT DoDeployPackageImpl(const JsonObject& publish_parameters, JsonObject* publish_options,
                              const JsonObject& layer, const std::string& prefix);
  HRESULT CopyCacheIntoCouchDB(const JsonObject& layer, const std::string& prefix);

 private:
  // An element of a "sublayers" array that has an id, a name and a type.
  struct SublayerEntry {
    JsonObject json;
    int id = -1;
    std::string name;
    bool group = false;
  };

  // Nothing, with a warning, for an element that is no sublayer.
  static std::optional<SublayerEntry> ReadSublayerEntry(const JsonValue& element, size_t index);
  // Descends into a group, and deploys a 3DObject or Point layer of the sublayer's folder. A sublayer that fails is a
  // warning: only a cancellation fails.
  HRESULT DeploySublayer(const JsonObject& publish_parameters, JsonObject* publish_options, const SublayerEntry& entry,
                         const std::string& path, std::string& results);
  // What the run has deployed so far, which a run that fails (or is cancelled) takes back whole.
  void UndoDeployment();

  std::vector<std::string> deployed_databases_;
  SceneDeploymentArtifacts root_artifacts_;
};

// What the portal publishing tools construct for a scene layer package outside the containerised deployment: it opens
// the package, decides by its "metadata.json" which worker deploys it, and hands the deployment to that worker.
class ScenePackageHandlerManager final : public ScenePackageHandlerBase {
 public:
  ScenePackageHandlerManager(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~ScenePackageHandlerManager() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;

 private:
  HRESULT ChooseWorker();

  std::unique_ptr<ScenePackageOfPackages> package_of_packages_;
  std::unique_ptr<ScenePackageHandler> scene_handler_;
  const ServerMsgMgr* worker_messages_;
  FileSystemPath worker_work_folder_;
  ServerConnection worker_server_connection_;
  bool is_extended_ = false;
  FileSystemPath downloaded_package_path_;
};

}  // namespace zandrel
