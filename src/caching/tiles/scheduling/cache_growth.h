#pragma once

#include <map>
#include <utility>

#include "caching/jobs/master/job_loop.h"
#include "caching/tiles/scheduling/unit_outcome.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// By how much each job changed what the cache holds, which is what the status of a level adds up. The number of tiles
// that a worker reports will not do: it includes those that it replaced, and a worker that dies reports none.
//
// On disk a unit is measured before and after its job. To a cloud store a worker uploads only when it has succeeded,
// and it then says what it changed.
class CacheGrowth {
 public:
  explicit CacheGrowth(const TileJobContext& context) : context_(context) {}

  void BeforeJob(const CacheUnit& unit);
  TileTotals AfterJob(const JobRecord& job, const UnitOutcome& outcome);

 private:
  TileTotals Measure(const CacheUnit& unit) const;

  const TileJobContext& context_;
  std::map<std::pair<int, std::string>, TileTotals> before_;
};

}  // namespace zandrel
