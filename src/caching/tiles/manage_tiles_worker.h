#pragma once

#include "caching/tiles/worker/server_objects.h"
#include "module/tool.h"

namespace zandrel {

// Creates or deletes the tiles of one unit: an extent, or a polygon, at one level of a cache on disk or in a cloud
// store. It runs as a job of a caching service, which keeps the tool object from one job to the next.
class GPServerCachingManageMapCacheTilesWorker final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingManageMapCacheTilesWorker",
                                    "{EFFAE3C7-D681-428C-9FE4-B28AF7208C0A}"_guid};

  explicit GPServerCachingManageMapCacheTilesWorker(IUnknown* outer)
      : Tool(outer, kClass, {"ManageMapCacheTilesWorker", "Create or delete the tiles of one bundle", kServerToolbox}) {
  }

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  HRESULT RunJob(IArray& values, ITrackCancel* cancel, IGPMessages& messages);

  WorkerServerObjects server_objects_;
};

}  // namespace zandrel
