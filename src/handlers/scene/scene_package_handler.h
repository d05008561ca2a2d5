#pragma once

#include <string>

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
  HRESULT CopyOtherCachesIntoCouchDB(SceneLayerTraits layer);
  HRESULT CopyVoxelCacheIntoCouchDB();

 private:
  // "3dSceneLayer.json.gz", or else "layer.json.gz".
  HRESULT ReadSceneLayer(const ServerLogger& log, JsonObject& layer);
  void ApplyVersion(const std::string& version);
};

}  // namespace zandrel
