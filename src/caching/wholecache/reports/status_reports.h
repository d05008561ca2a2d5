#pragma once

#include <string>

#include "caching/jobs/service/service_cache.h"

namespace zandrel {

enum class ReportMode { kCacheStatus, kJobSummary, kJobStatus, kJobDetails, kJobErrors };

// From "kelmCacheStatus" and so on, in any case.
std::optional<ReportMode> ParseReportMode(std::string_view name);

struct ReportRequest {
  std::optional<ReportMode> mode;  // Without one, the report is an empty object.
  std::string job_id;
  // Which errors `kJobErrors` lists.
  int level = 0;
  int error_start = 0;
  int error_count = 0;
};

// A service that has been found to be cached.
struct ReportSubject {
  const ServiceCache& cache;
  TileCacheInfo scheme;
  double min_scale = 0;
  double max_scale = 0;
};

// Status tables that cannot be opened are no failure: the report then has the "status" "MISSING".
HRESULT BuildStatusReport(const ReportRequest& request, const ReportSubject& subject, const ServerLogger& log,
                          IGPMessages& messages, JsonObject& report);

}  // namespace zandrel
