#pragma once

#include <vector>

#include "caching/validation/master/status_run.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel {

// Has each bundle of `levels` examined by a worker job, and records what is found in `tables`, which are open. A unit
// whose job fails leaves an error in the run's messages, and the others go on. A rebuild that is cancelled deletes the
// tables, so that nobody takes their counts for complete.
HRESULT RunStatusWorkers(const StatusRun& run, const std::vector<LODInfo>& levels, CacheUtils::StatusTables& tables,
                         ITrackCancel* cancel);

}  // namespace zandrel
