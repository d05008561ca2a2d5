#pragma once

#include "caching/jobs/master/level_tally.h"
#include "caching/tiles/scheduling/cache_growth.h"
#include "module/hosting/status_updates.h"

namespace zandrel {

// Keeps the status tables up with the jobs of a run. A failure has been reported, and must fail the run.
class RunStatus {
 public:
  explicit RunStatus(TileJobContext& context) : context_(context), growth_(context) {}

  HRESULT BeforeSubmit(const CacheUnit& unit);
  HRESULT RecordSubmitted(const JobRecord& job);
  // `failed_before` says that the run being taken up has counted the unit among its failed tasks.
  HRESULT RecordOutcome(const JobRecord& job, const UnitOutcome& outcome, bool failed_before, int percent);
  // For a job without an outcome: its task stays open, but the tiles that it got done are counted.
  HRESULT RecordInterruption(const JobRecord& job);
  // Marks the levels that turned out to need no job as done; they would otherwise seem to be waiting for ever.
  HRESULT RecordIdleLevels();
  // Marks every level of the run as cancelled.
  HRESULT RecordCancel();

  // Copies the tables of a cloud cache to its store when that is due.
  void ReconnectStatusTables();

 private:
  HRESULT WriteGrowth(const JobRecord& job, const UnitOutcome& outcome);
  HRESULT WriteTask(const CacheUtils::TaskRecord& task);
  HRESULT Write(const CacheUtils::JobLevelUpdate& update);
  HRESULT Write(const CacheUtils::CacheLevelUpdate& update);

  TileJobContext& context_;
  LevelTally tally_;
  CacheGrowth growth_;
  ZandrelHelper::StatusUploadSchedule uploads_;
  const bool in_use_ = context_.status_tables.IsOpen();
};

}  // namespace zandrel
