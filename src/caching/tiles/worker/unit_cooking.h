#pragma once

#include <memory>
#include <optional>
#include <string>

#include "caching/tiles/worker/server_objects.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/cooking/cooker.h"
#include "platform/tiles/storage/working_folders.h"

namespace zandrel {

// What one worker job is asked to do.
struct UnitRequest {
  JsonObject service;  // The workers' document.
  std::string data_frame;
  std::string cache_path;        // The service's cache folder, or the name of a cloud store.
  FileSystemPath staged_schema;  // For a cloud store: the local folder that stands for the service's.
  double scale = 0;
  CookMode mode = CookMode::kMissingTiles;
  std::optional<Geometry> area_of_interest;  // Goes before the extent. With neither, the whole cache is meant.
  std::optional<Envelope> extent;
};

// Takes one unit through its three phases. For a cloud store the tiles are cooked into a local folder, which goes with
// this object unless it could not be uploaded.
class UnitCooking {
 public:
  UnitCooking(const UnitRequest& request, WorkerServerObjects& server_objects, IGPMessages& messages)
      : request_(request), server_objects_(server_objects), messages_(messages) {}

  // Sets a cooker up on the service's map or raster and its cache.
  HRESULT Prepare();
  HRESULT Cook(ITrackCancel* cancel);
  // Nothing to do for a cache on disk.
  HRESULT Upload();

  // After `Cook`: the tiles written or deleted, and by how many bytes the cache has grown.
  int64_t TileCount() const { return cooker_->TileCount(); }
  double NewSize() const { return static_cast<double>(cooker_->Change().bytes); }

 private:
  bool IsMapService() const;
  bool IsCloud() const;
  HRESULT PrepareMapCooker(const JsonObject& properties);
  HRESULT PrepareImageCooker(const JsonObject& properties);
  HRESULT ConnectCloudStore(Cooker& cooker, const FileSystemPath& schema);
  HRESULT StageBundlesFor(std::string_view folder, std::string_view sub_folder);
  HRESULT CheckLevels() const;
  HRESULT FindArea(Geometry& area) const;
  HRESULT ReportCookingFailure(HRESULT hr);

  const UnitRequest& request_;
  WorkerServerObjects& server_objects_;
  IGPMessages& messages_;

  CacheUtils::CloudStorageHelper cloud_;
  CacheUtils::AutoDeleteFolder local_bundles_;
  std::unique_ptr<Cooker> cooker_;
};

}  // namespace zandrel
