#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/tile_cache_info.h"
#include "platform/tiles/status/status_records.h"

namespace zandrel {

class StatusDatabase;

namespace CacheUtils {

// The record of a cache's levels and of the jobs that worked on it, kept in "Status.gdb" in a folder. Any number of
// processes may use it at once, and wait for each other; one object belongs to one thread. Each call takes effect whole
// or not at all. While the tables are not open, writes succeed and do nothing, and reads fail.
class StatusTables {
 public:
  explicit StatusTables(FileSystemPath folder = {});
  StatusTables(StatusTables&&) noexcept;
  StatusTables& operator=(StatusTables&&) noexcept;
  ~StatusTables();

  // Opens the tables. Missing ones are a failure, or with `create` are made from the folder's cache configuration.
  HRESULT InitializeStatusTables(bool create);
  // Opens or makes the tables of a report folder, which has no configuration of its own.
  HRESULT InitializeStatusTables(const TileCacheInfo& scheme, const Envelope& extent);
  // Lets go of the files, so that they can be copied.
  void DisconnectWorkspace();
  bool IsOpen() const { return database_ != nullptr; }
  // Closes the tables and deletes "Status.gdb".
  HRESULT DeleteCacheStatus();

  HRESULT UpdateCacheStatus(const CacheLevelUpdate& update);
  // Brings the levels in line with the folder's configuration. A scale that stays keeps its counts.
  HRESULT UpdateCacheScales();

  // Both replace what is recorded under that ID, so they can be repeated.
  HRESULT InsertJob(std::string_view job_id, std::string_view update_mode, const std::vector<JobLevelPlan>& levels,
                    const Geometry& area);
  HRESULT InsertJobDetails(std::string_view job_id, const JobStatusDefinition& definition, const Geometry& area);
  // Does nothing for a level that the job does not have.
  HRESULT UpdateJobStatus(const JobLevelUpdate& update);
  // These three give E_JOBNOTFOUND for an unknown job. The first records that `current_job_id` now runs the job; the
  // others know a job by either ID.
  HRESULT UpdateCancelJobID(std::string_view job_id, std::string_view current_job_id);
  HRESULT GetJobDefinition(std::string_view job_id, JobStatusDefinition& definition) const;
  HRESULT GetJobGeometry(std::string_view job_id, Geometry& area) const;

  HRESULT InsertTaskStatus(const TaskRecord& task);
  // A null shape, an empty bundle status and an empty worker ID keep what is recorded. A missing row is made.
  HRESULT UpdateTaskStatus(const TaskRecord& task);
  HRESULT GetTaskStatus(std::string_view job_id, std::string_view task_id, double scale, std::string& status) const;

  // The reports; their members are listed in docs/formats.md. Those on one job give E_JOBNOTFOUND for an unknown one.
  // The first covers the levels from `min_scale` (the coarsest) to `max_scale`, where 0 sets no limit.
  HRESULT ReportSummaryStatus(double min_scale, double max_scale, JsonArray& levels, bool& in_progress) const;
  HRESULT ReportJobsSummary(JsonObject& report) const;
  HRESULT ReportJobStatus(std::string_view job_id, JsonObject& report) const;
  HRESULT ReportJobDetails(std::string_view job_id, JsonObject& report) const;
  // A negative level stands for all, and a count below 1 for all that follow `start`.
  HRESULT ReportErrors(std::string_view job_id, int level, int start, int count, JsonObject& report) const;

  // Replaces a table of that name. A date value is in milliseconds since 1970, and is stored as local time.
  HRESULT CreateAuxTable(const AuxTable& table, const SpatialReference& reference);
  HRESULT InsertAuxFeature(const AuxTable& table, int level, std::string_view bundle_path, const Geometry& shape,
                           double value);

  // The GeoPackage inside "Status.gdb" that holds the tables of a folder.
  static FileSystemPath DatabaseFile(const FileSystemPath& folder);

 private:
  FileSystemPath folder_;
  std::unique_ptr<StatusDatabase> database_;
};

}  // namespace CacheUtils
}  // namespace zandrel
