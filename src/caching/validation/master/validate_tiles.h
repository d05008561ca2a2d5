#pragma once

#include "caching/jobs/master/tile_job_tool.h"

namespace zandrel {

// Rebuilds or deletes the status tables of a cache on disk, or writes a report on the cache into the service's output
// folder and gives its URL. It runs as a job of the server, and leaves the reading of tiles to jobs of
// `GPServerCachingValidateMapCacheTilesWorker`.
class GPServerCachingValidateMapCacheTiles final : public TileJobTool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingValidateMapCacheTiles",
                                    "{1CF3FF42-1C26-42BD-8789-263F14BC4BC4}"_guid};

  explicit GPServerCachingValidateMapCacheTiles(IUnknown* outer);

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) override;
};

}  // namespace zandrel
