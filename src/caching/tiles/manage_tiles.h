#pragma once

#include "caching/jobs/master/tile_job_tool.h"

namespace zandrel {

// Creates, recreates or deletes the tiles of a cached service, or takes up an earlier run that did. It runs as a job of
// the server, and hands each bundle to a job of `GPServerCachingManageMapCacheTilesWorker`.
class GPServerCachingManageMapCacheTiles final : public TileJobTool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingManageMapCacheTiles",
                                    "{146C00E9-448D-4D2A-977E-B22B9C6A446B}"_guid};

  explicit GPServerCachingManageMapCacheTiles(IUnknown* outer);

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) override;
};

}  // namespace zandrel
