/*
 * Cooks the tiles of one unit from a map or image service into a cache on disk or in a cloud
 * store. Prepare activates the kept server object, builds the matching cooker and, for a cloud
 * store, connects it and points the uploader at the cooker's local folder. Cook then draws the
 * tiles, and Upload sends them to the store. The phases must run in this order, because Cook and a
 * cloud upload use the cooker that Prepare leaves in `cooker_`.
 */
#include "caching/tiles/worker/unit_cooking.h"

#include <algorithm>
#include <thread>

#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/tile_change.h"
#include "caching/tiles/worker/cooking_errors.h"
#include "caching/tiles/worker/worker_log.h"
#include "caching/tiles/worker_document.h"
#include "module/hosting/cache_job_support.h"
#include "module/hosting/cloud_connection.h"
#include "platform/client/admin/server_connection.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/cooking/image_cooker.h"
#include "platform/cooking/map_cooker.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/raster/gdal_hook.h"

namespace zandrel {
namespace {

constexpr ServerLogger kUploadLog{"ManageMapCacheTilesWorker.Execute"};

// The cores that no other worker of the server is drawing on. Outside a server, those of this process.
std::shared_ptr<CoreLender> FreeCores() {
  if (const std::optional<ServerEnvironment> server = GetServerEnvironment()) {
    return MakeCoreSlots(server->root / "cores");
  }
  // Static, so that all calls in the process share one count. hardware_concurrency may return 0
  // when the number is unknown, and max turns that into 1.
  static const std::shared_ptr<CoreLender> kProcessCores =
      MakeCoreCount(std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
  return kProcessCores;
}

}  // namespace

// Any other type is treated as an image service, in Prepare and in the error reports alike.
bool UnitCooking::IsMapService() const {
  return EqualsNoCase(request_.service["type"].Text(), ServiceType::kMapServer);
}

bool UnitCooking::IsCloud() const { return CacheUtils::IsCloudStorePath(request_.cache_path); }

HRESULT UnitCooking::Prepare() {
  JsonObject properties;
  RETURN_IF_FAILED(request_.service.Require("properties", properties));
  return IsMapService() ? PrepareMapCooker(properties) : PrepareImageCooker(properties);
}

HRESULT UnitCooking::PrepareMapCooker(const JsonObject& properties) {
  std::shared_ptr<MapServer> server;
  RETURN_IF_FAILED(server_objects_.ActivateMapServer(properties, messages_, server));

  auto cooker = std::make_unique<MapCooker>();
  const std::string name = request_.service[WorkerDocument::kServiceName].Text();
  // The store is connected before Init, which for a cloud cache gets just the service name instead
  // of a path.
  if (IsCloud()) RETURN_IF_FAILED(ConnectCloudStore(*cooker, request_.staged_schema));
  RETURN_IF_FAILED(cooker->Init(IsCloud() ? name : request_.cache_path, request_.data_frame, *server));
  cooker_ = std::move(cooker);
  // Has to follow the move, as StageBundlesFor asks `cooker_` for its local folder.
  return IsCloud() ? StageBundlesFor(name, request_.data_frame) : S_OK;
}

HRESULT UnitCooking::PrepareImageCooker(const JsonObject& properties) {
  std::shared_ptr<ImageServer> server;
  RETURN_IF_FAILED(server_objects_.ActivateImageServer(properties, messages_, server));

  auto cooker = std::make_unique<ImageCooker>();
  const std::string folder = request_.service[WorkerDocument::kImageServiceFolder].Text();
  const std::string name = request_.service[WorkerDocument::kServiceName].Text();
  std::string target = request_.cache_path;
  if (IsCloud()) {
    // What a worker has staged itself lies in a folder named after the data frame, whatever the type of service.
    FileSystemPath schema = request_.staged_schema;
    if (WorkerDocument::IsTarrowind(request_.service)) {
      RETURN_IF_FAILED(request_.staged_schema.Child(request_.data_frame, schema));
    }
    RETURN_IF_FAILED(ConnectCloudStore(*cooker, schema));
    // With folder "Imagery" and name "Ortho" the target is "Imagery/Ortho"; with no folder it is
    // "Ortho".
    target = folder.empty() ? name : folder + '/' + name;
  }
  RETURN_IF_FAILED(cooker->Init(target, *server));
  cooker_ = std::move(cooker);
  return IsCloud() ? StageBundlesFor(folder, name) : S_OK;
}

HRESULT UnitCooking::ConnectCloudStore(Cooker& cooker, const FileSystemPath& schema) {
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(
      request_.cache_path, WorkerDocument::IsTarrowind(request_.service), kWorkerLog, store));
  cooker.SetCloudStore(store, schema);
  // The cooker and the uploader share the one store connected here.
  cloud_.PutCloudStore(store);
  return S_OK;
}

HRESULT UnitCooking::StageBundlesFor(std::string_view folder, std::string_view sub_folder) {
  // The same folder is marked for deletion and set as the upload's source, so a failed upload has
  // to lift the deletion.
  local_bundles_.Reset(cooker_->LocalFolder());
  cloud_.SetWorkingLocation(cooker_->LocalFolder());
  return cloud_.SetupDefaultCloudStorePath(folder, sub_folder);
}

HRESULT UnitCooking::Cook(ITrackCancel* cancel) {
  // Named, so that it lives until Cook returns, through both Update and Finish.
  const GPGDALHookHelper raster_messages(messages_);
  RETURN_IF_FAILED(CheckLevels());
  CookRequest request{.mode = request_.mode};
  RETURN_IF_FAILED(FindArea(request.area));
  if (const std::optional<int> level = FindWorkerLevel(cooker_->Cache().tiling, request_.scale)) {
    request.levels = {*level};
  }

  // A unit is one bundle, which may hold most of a run's tiles: its blocks are drawn on every core that is free.
  cooker_->LendCores(FreeCores());
  const HRESULT hr = cooker_->Update(request, cancel);
  // Update can succeed and still leave errors behind. Either case counts as a failure, and Finish
  // is then skipped.
  if (FAILED(hr) || !cooker_->Errors().empty()) return ReportCookingFailure(hr);

  const HRESULT finished = cooker_->Finish();
  if (FAILED(finished) && !IsMapService()) messages_.AddError(Message::kCannotCookImageTiles);
  return finished;
}

HRESULT UnitCooking::CheckLevels() const {
  if (!cooker_->Cache().tiling.lods.empty()) return S_OK;
  std::string text = "Failed to obtain LOD Infos from cloud cache.";
  if (const std::string cause = GetErrorDescription(); !cause.empty()) {
    text += fmt::format(" Cloud side of the error: '{}'\n", cause);
  }
  messages_.AddError(Message::kCloudStoreFailed, text);
  kWorkerLog.LogMessage(LogLevel::kError, LogCode::kCacheJob, text);
  return E_FAIL;
}

HRESULT UnitCooking::FindArea(Geometry& area) const {
  // The area of interest is brought into the cache's spatial reference, while the extent is taken
  // as it stands. With neither, `area` is left untouched.
  if (request_.area_of_interest) {
    return ZandrelHelper::ProjectGeometryToSpatialReference(*request_.area_of_interest,
                                                            cooker_->Cache().tiling.spatial_reference, area, nullptr);
  }
  if (request_.extent) area = Geometry::FromEnvelope(*request_.extent);
  return S_OK;
}

HRESULT UnitCooking::ReportCookingFailure(HRESULT hr) {
  // Recorded errors can come with a success code, which must not be returned as the job's result.
  const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
  // The next job then builds its server object anew instead of drawing with the one in use when
  // this failed.
  server_objects_.ResetServerObjects();
  if (cooker_->Errors().empty()) return failure;

  messages_.AddError(IsMapService() ? E_FAIL : failure, FormatCookingErrors(cooker_->Errors()));
  if (!IsMapService()) messages_.AddError(Message::kCloudStoreFailed, cooker_->Errors().front().description);
  return failure;
}

HRESULT UnitCooking::Upload() {
  if (!IsCloud()) return S_OK;
  kWorkerLog.Detail("Working to upload bundles at this location {}.", cloud_.GetWorkingLocation().Text());
  if (const HRESULT hr = cloud_.UploadFilesAndDeleteLocalFiles(kUploadLog); FAILED(hr)) {
    messages_.AddError(Message::kCloudStoreFailed, DescribeFailure(hr));
    // Keeps the local bundles, which would otherwise be deleted with this object although their
    // upload failed.
    local_bundles_.DisableDeleteOnFailedUpload();
    return hr;
  }
  // Reached only after a successful upload, so a failed one announces no tiles.
  TellTileChange(cooker_->Change().tiles, messages_);
  return S_OK;
}

}  // namespace zandrel
