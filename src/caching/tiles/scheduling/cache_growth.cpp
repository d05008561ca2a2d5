#include "caching/tiles/scheduling/cache_growth.h"

#include "caching/jobs/master/tile_change.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel {

void CacheGrowth::BeforeJob(const CacheUnit& unit) {
  if (!context_.service.IsCloudStore()) before_[{unit.level, unit.name}] = Measure(unit);
}

TileTotals CacheGrowth::AfterJob(const JobRecord& job, const UnitOutcome& outcome) {
  if (context_.service.IsCloudStore()) {
    return outcome.Succeeded()
               ? TileTotals{ReadTileChange(context_.workers, job.job_id), static_cast<int64_t>(outcome.new_size)}
               : TileTotals{};
  }
  const TileTotals before = before_.extract({job.unit.level, job.unit.name}).mapped();
  const TileTotals after = Measure(job.unit);
  return {after.tiles - before.tiles, after.bytes - before.bytes};
}

// A bundle that cannot be read holds nothing.
TileTotals CacheGrowth::Measure(const CacheUnit& unit) const {
  const PreservedErrorInfo preserved;
  const TileStore store(CacheUtils::GetLevelFolder(context_.service.CacheFolder(), unit.level), context_.cache);
  TileTotals totals;
  return SUCCEEDED(store.Measure(unit.block, totals)) ? totals : TileTotals{};
}

}  // namespace zandrel
