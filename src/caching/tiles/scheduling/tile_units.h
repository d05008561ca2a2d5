#pragma once

#include <set>
#include <utility>

#include "caching/jobs/master/job_loop.h"
#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// The units of a run that need a worker. Those of a deletion whose bundle does not exist are passed over, and so are
// those that a run which takes up an earlier one need not do again.
class TileUnits {
 public:
  explicit TileUnits(TileJobContext& context) : context_(context) {}

  // Starts on these levels.
  void ResetUnitCursor(std::vector<LODInfo> levels);
  // Fills the unit and the worker's inputs, and records a new unit as a task. S_FALSE when no unit is left.
  HRESULT Next(JobRecord& job);

  // Whether the earlier run has counted this unit among its failed tasks. Answers once for each unit.
  bool TakeEarlierFailure(const CacheUnit& unit) { return earlier_failures_.erase({unit.level, unit.name}) > 0; }

 private:
  HRESULT NextUnit(CacheUnit& unit);
  HRESULT Admit(const CacheUnit& unit);
  std::vector<GPData> WorkerInputs(const CacheUnit& unit) const;

  TileJobContext& context_;
  std::optional<UnitCutter> cutter_;
  std::set<std::pair<int, std::string>> earlier_failures_;
};

}  // namespace zandrel
