#pragma once

#include <memory>

#include "handlers/scene/scene_package_handler.h"
#include "handlers/scene/scene_package_of_packages.h"

namespace zandrel {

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
