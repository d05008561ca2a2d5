#pragma once

#include <optional>
#include <string>

#include "caching/jobs/service/service_cache.h"
#include "caching/validation/validation_mode.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// One run of "ManageMapCacheStatus": what it was asked for, and the cache that it found.
struct StatusRun {
  ServiceCache& service;
  IGPMessages& messages;

  ValidationMode mode = ValidationMode::kBundleStatus;
  std::string mode_text;  // As it was given.
  std::string scales_text;
  int thread_count = 1;
  // Both limit a report only.
  std::optional<Envelope> constraining_extent;
  FeatureSet area_of_interest;

  std::string job_id;
  CacheInfo cache;
  bool use_local_cache_dir = false;
  FileSystemPath report_folder;  // Empty unless the mode is a report.

  const Envelope& FullExtent() const { return service.Service().FullExtent(); }
  const SpatialReference& Reference() const { return service.Service().GetSpatialReference(); }
};

}  // namespace zandrel
