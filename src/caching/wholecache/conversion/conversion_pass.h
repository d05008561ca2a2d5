#pragma once

#include "caching/jobs/master/job_loop.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// A cache as it was before its conversion began.
struct ConversionSource {
  FileSystemPath cache_folder;
  CacheInfo cache;              // Its extent is the service's.
  std::vector<LODInfo> levels;  // Those that have a folder.
};

// One worker job for each bundle file of a compact cache, or for each block within the extent of an exploded one.
class ConversionPass final : public JobLoop {
 public:
  enum class Task { kWriteNewFormat, kRemoveOldFormat };

  // `source` must outlive the pass.
  ConversionPass(const Setting& setting, int thread_count, int concurrency, const ConversionSource& source, Task task);

  // The jobs that have ended in any way but success.
  int UnfinishedUnits() const { return unfinished_units_; }

 private:
  HRESULT Next(JobRecord& job) override;
  HRESULT OnEnded(const JobRecord& job, JobStatus status) override;
  bool OnRunning(const JobRecord&) override { return CurrentPhase() != Phase::kFinalWait; }

  void ReportFailedUnit(const JobRecord& job);

  const ConversionSource& source_;
  Task task_;
  UnitCutter cutter_;
  int unfinished_units_ = 0;
};

}  // namespace zandrel
