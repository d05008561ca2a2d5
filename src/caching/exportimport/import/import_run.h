#pragma once

#include <optional>
#include <string>
#include <vector>

#include "caching/jobs/service/service_cache.h"
#include "platform/geoprocessing/gp_value.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel {

inline constexpr ServerLogger kImportLog{"ImportCache.Execute"};

struct ImportRequest {
  std::string service;
  FileSystemPath source;  // A cache folder, or a ".zip" of one.
  int thread_count = 0;
  std::optional<Envelope> extent;
  std::string levels;  // Scales, separated by ";".
  bool replace_existing_tiles = false;
  FeatureSet area_of_interest;
};

// What one import works with. `PrepareImport` fills it.
struct ImportRun {
  ImportRun(ImportRequest import_request, IGPMessages& run_messages);

  const ImportRequest request;
  IGPMessages& messages;

  FileSystemPath source_folder;  // Holds conf.xml and "_alllayers".
  bool source_is_unzipped = false;

  ServiceCache service;
  CacheInfo cache;  // The service's.

  // Both in the service's spatial reference. The area, unless it is null, takes the place of the extent.
  Envelope extent;
  Geometry area;
  std::vector<LODInfo> levels;          // Requested, and in the source.
  std::vector<LODInfo> missing_levels;  // Requested, but not in the source.

  GPServer workers;
  int concurrency = 1;
  int64_t estimated_tiles = 0;

  CacheUtils::StatusTables status_tables;  // Stay closed when the cache has none.
  std::string job_id;
};

// Everything up to the first worker job: finds the source and the service's cache, decides what to import, and records
// the run in the status tables.
HRESULT PrepareImport(ImportRun& run);

// After the last worker job: names the levels that were missing, cleans up, and updates the service's level range.
void CompleteImport(ImportRun& run);

}  // namespace zandrel
