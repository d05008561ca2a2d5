#include "handlers/scene/scene_package_handler_manager.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// The package's own file name, when it is read where it lies and no data file names it. It names the package's
// databases and, in each cache configuration, their cache: without it the databases would be named "a0_..." (the
// empty name's "_" turned into a letter) while the configurations named the cache "", and the two would not match.
std::string ItemFileName(const PortalHandlerInitParams& params) {
  const std::string name = params.fileName.substr(params.fileName.find_last_of("/\\") + 1);
  return name.empty() ? "scene.slpk" : name;
}

}  // namespace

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
  // A package that came whole (an upload, or a file whose name does not end in ".slpk") has no range table, and is
  // read from its file whatever the setting says.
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
