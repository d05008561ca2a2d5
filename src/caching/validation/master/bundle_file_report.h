#pragma once

#include <vector>

#include "caching/validation/master/status_run.h"

namespace zandrel {

// Writes the table "BundleSize" or "BundleTime", by the run's mode, into new status tables in its report folder: a
// feature for each bundle file of `levels` that the area of interest reaches. No bundle is opened.
HRESULT ReportBundleFiles(const StatusRun& run, const std::vector<LODInfo>& levels);

}  // namespace zandrel
