#pragma once

#include "caching/jobs/master/tile_job_tool.h"
#include "caching/tiles/worker/server_objects.h"

namespace zandrel {

// Creates or deletes the tiles of one unit: an extent, or a polygon, at one level of a cache on disk or in a cloud
// store. It runs as a job of a caching service, which keeps the tool object from one job to the next.
class GPServerCachingManageMapCacheTilesWorker final : public TileJobTool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingManageMapCacheTilesWorker",
                                    "{EFFAE3C7-D681-428C-9FE4-B28AF7208C0A}"_guid};

  explicit GPServerCachingManageMapCacheTilesWorker(IUnknown* outer);

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) override;

  WorkerServerObjects server_objects_;
};

}  // namespace zandrel
