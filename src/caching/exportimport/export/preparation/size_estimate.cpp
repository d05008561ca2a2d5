#include "caching/exportimport/export/preparation/size_estimate.h"

#include <cmath>

#include "caching/jobs/master/level_selection.h"
#include "platform/tiles/scheme/estimates.h"
#include "platform/tiles/storage/stored_size.h"

namespace zandrel {
namespace {

constexpr int64_t kConfigurationBytes = 15360;
constexpr int64_t kTypicalDescriptionBytes = 102400;
constexpr double kBytesPerMegabyte = 1024 * 1024;

HRESULT AddUpTiles(const ExportPlan& plan, TileTotals& totals) {
  const CacheInfo& cache = plan.source.Cache();
  const std::vector<double> scales = ScalesOf(plan.choice.levels);
  if (!plan.source.IsRemote()) {
    return CacheUtils::EstimateJobTilesSize(plan.source.TilesFolder(), cache, plan.area.extent, {}, scales,
                                            plan.tile_limit.value_or(0), totals);
  }
  RETURN_IF_FAILED(CacheUtils::EstimateJobTiles(cache.tiling, plan.area.extent, {}, scales, totals.tiles));
  totals.bytes = std::llround(CacheUtils::GetApproxCacheSizeInMB(cache.image.format, totals.tiles) * kBytesPerMegabyte);
  return S_OK;
}

}  // namespace

HRESULT EstimateExportSize(const ExportPlan& plan, JsonObject& estimate) {
  TileTotals totals;
  RETURN_IF_FAILED(AddUpTiles(plan, totals));
  if (totals.bytes > 0) {
    totals.bytes += kConfigurationBytes;
    const FileSystemPath description = plan.source.DescriptionFile();
    if (plan.request.tile_package) {
      totals.bytes += description.IsFile() ? description.FileSize() : kTypicalDescriptionBytes;
    }
  }
  estimate = {{"totalSize", totals.bytes}, {"totalTilesToExport", totals.tiles}};
  return S_OK;
}

}  // namespace zandrel
