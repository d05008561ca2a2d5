#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handlers/scene/scene_package_handler_base.h"

namespace zandrel {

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

}  // namespace zandrel
