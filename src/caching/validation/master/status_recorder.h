#pragma once

#include <optional>
#include <vector>

#include "caching/jobs/master/level_tally.h"
#include "caching/jobs/master/unit_cutter.h"
#include "caching/validation/master/status_run.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// The tag under which the job loops of all cache masters log.
inline constexpr ServerLogger kStatusLoopLog("ManageMapCacheTiles.Execute");

// Writes the course of a run's worker jobs into status tables. The run and the tables must outlive it.
class StatusRecorder {
 public:
  StatusRecorder(const StatusRun& run, CacheUtils::StatusTables& tables) : run_(run), tables_(tables) {}

  HRESULT RecordJob(const std::vector<CacheUtils::JobLevelPlan>& levels, const Geometry& area);
  HRESULT RecordSubmission(const CacheUnit& unit);
  // `found` is nothing for a job that did not succeed. `percent` is of the whole run.
  HRESULT RecordOutcome(const CacheUnit& unit, const std::optional<TileTotals>& found, int percent);
  // Marks those of `levels` as done that had no unit, and would otherwise wait for ever.
  HRESULT RecordIdleLevels(const std::vector<LODInfo>& levels);

 private:
  bool KeepsTaskRows() const;
  HRESULT Write(const CacheUtils::JobLevelUpdate& update);
  HRESULT Check(HRESULT written, double scale) const;

  const StatusRun& run_;
  CacheUtils::StatusTables& tables_;
  LevelTally tally_;
};

}  // namespace zandrel
