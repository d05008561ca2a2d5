#pragma once

#include "caching/jobs/master/tile_job_tool.h"

namespace zandrel {

// Examines a part of one level of a cache: counts its tiles and their bytes, or writes a report with a feature for each
// tile. It changes nothing in the cache, whose status tables its master keeps.
class GPServerCachingValidateMapCacheTilesWorker final : public TileJobTool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingValidateMapCacheTilesWorker",
                                    "{6984F70D-97FC-4738-983D-0876F031C3A3}"_guid};
  static constexpr char kName[] = "ManageMapCacheStatusWorker";

  explicit GPServerCachingValidateMapCacheTilesWorker(IUnknown* outer);

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) override;
};

}  // namespace zandrel
