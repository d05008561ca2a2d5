/*
 * Opens, fills and updates the status tables of one cache folder. Both forms of
 * InitializeStatusTables set database_ as their last step, so after a failure the tables count as
 * closed: updates then succeed without doing anything, and reads fail. An update runs as one write
 * transaction, so a process reading meanwhile does not see half of it. Jobs are matched by ID,
 * levels by scale through same_scale, and tasks by both together with their task ID. PutJob and
 * PutTask hold the steps that several methods share.
 */
#include "platform/tiles/status/status_tables.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/status/internal/geopackage.h"
#include "platform/tiles/status/internal/status_schema.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel::CacheUtils {
namespace {

using status_schema::FindJob;
using status_schema::ReadIfOpen;
using status_schema::WriteIfOpen;

// Adds a job or refreshes an existing one. A conflict leaves cancelJobID, startTime and the detail
// columns alone, so InsertJob and InsertJobDetails can run in either order without undoing each
// other. A new job counts as run by itself until UpdateCancelJobID changes that.
HRESULT PutJob(StatusDatabase& database, std::string_view job_id, std::string_view update_mode, const Geometry& area) {
  return database.Execute(
      "INSERT INTO Jobs (jobId, cancelJobID, jobType, startTime, lastUpdated, area, areaIsEnvelope, areaReference) "
      "VALUES (?1, ?1, ?2, ?3, ?3, ?4, ?5, ?6) "
      "ON CONFLICT (jobId) DO UPDATE SET jobType = ?2, area = ?4, areaIsEnvelope = ?5, areaReference = ?6",
      {job_id, update_mode, UtcNow(), SqlBlob{area.ToWkb()}, int{area.Type() == GeometryType::kEnvelope},
       ToJson(area.GetSpatialReference()).ToString()});
}

// For example, can''t is stored as can't. Bound values need no quoting, so the doubling would
// otherwise end up in reports.
std::string WithSingleApostrophes(std::string_view text) { return ReplaceAll(text, "''", "'"); }

// Makes sure that a task has a row, and gives its key.
HRESULT FindOrAddTask(StatusDatabase& database, const TaskRecord& task, int64_t& key) {
  // Looking and then adding must happen inside a write transaction. Its lock keeps two processes
  // from both finding no row and both adding one, which the table itself would allow.
  JsonObject row;
  RETURN_IF_FAILED(
      database.QueryRow("SELECT fid FROM TaskStatus WHERE jobId = ?1 AND taskId = ?2 AND same_scale(scale, ?3)",
                        {task.job_id, task.task_id, task.scale}, row));
  if (row.IsEmpty()) {
    // levelID stays NULL when the cache has no such scale. RETURNING hands back the key under the
    // same name as the query above, so both paths end alike.
    RETURN_IF_FAILED(database.QueryRow(
        "INSERT INTO TaskStatus (jobId, taskId, scale, levelID, startTime) "
        "VALUES (?1, ?2, ?3, (SELECT levelID FROM CacheStatus WHERE same_scale(scale, ?3)), ?4) RETURNING fid",
        {task.job_id, task.task_id, task.scale, UtcNow()}, row));
  }
  return row.Require("fid", key);
}

// Records all of a task but its tile count and its times.
HRESULT PutTask(StatusDatabase& database, const TaskRecord& task, int64_t& key) {
  SqlBlob shape;
  RETURN_IF_FAILED(geopackage::EncodeShape(database, status_schema::kTaskTable, task.shape, shape));
  RETURN_IF_FAILED(FindOrAddTask(database, task, key));
  // An absent shape, bundle status or worker ID keeps what is stored. The status and the error are
  // overwritten, so a task that succeeds on a retry loses its old error.
  return database.Execute(
      "UPDATE TaskStatus SET status = ?2, error = ?3, shape = ifnull(?4, shape), "
      "bundleStatus = ifnull(nullif(?5, ''), bundleStatus), workerJobId = ifnull(nullif(?6, ''), workerJobId) "
      "WHERE fid = ?1",
      {key, task.status, WithSingleApostrophes(task.error), shape, task.bundle_status, task.worker_job_id});
}

}  // namespace

StatusTables::StatusTables(FileSystemPath folder) : folder_(std::move(folder)) {}
StatusTables::StatusTables(StatusTables&&) noexcept = default;
StatusTables& StatusTables::operator=(StatusTables&&) noexcept = default;
// A unique_ptr can delete its object just where the type is complete, as StatusDatabase is in this
// place.
StatusTables::~StatusTables() = default;

FileSystemPath StatusTables::DatabaseFile(const FileSystemPath& folder) {
  return folder / kStatusFolder / "status.gpkg";
}

// With `create`, a readable cache configuration leads to the other overload, which makes the file
// and updates the levels. Without one, an existing database is still opened as it is. When
// `create` is not set, nothing is created.
HRESULT StatusTables::InitializeStatusTables(bool create) {
  // The old connection goes first, so a failure below does not leave the previous tables in use.
  DisconnectWorkspace();
  if (folder_.IsEmpty()) return Fail(E_INVALIDARG, "No folder is named for the status tables.");
  if (CacheInfo cache; create) {
    const HRESULT configured = ReadCacheFolder(folder_, cache);
    if (SUCCEEDED(configured)) return InitializeStatusTables(cache.tiling, cache.extent);
    // Without a database to fall back on, the reason why the configuration could not be read is
    // the more useful error.
    if (!DatabaseFile(folder_).Exists()) return configured;
  }

  // Held locally until the tables are known to be there; an early return closes it again.
  auto database = std::make_unique<StatusDatabase>();
  bool present = false;
  if (DatabaseFile(folder_).Exists()) {
    RETURN_IF_FAILED(database->Open(DatabaseFile(folder_), false));
    RETURN_IF_FAILED(status_schema::HasTables(*database, present));
  }
  if (!present) return Fail(E_FILENOTFOUND, "'{}' has no status tables.", folder_.Text());
  database_ = std::move(database);
  return S_OK;
}

HRESULT StatusTables::InitializeStatusTables(const TileCacheInfo& scheme, const Envelope& extent) {
  DisconnectWorkspace();
  if (folder_.IsEmpty()) return Fail(E_INVALIDARG, "No folder is named for the status tables.");
  auto database = std::make_unique<StatusDatabase>();
  // SQLite creates a missing file but not its folder.
  RETURN_IF_FAILED(DatabaseFile(folder_).Parent().CreateDirectories());
  RETURN_IF_FAILED(database->Open(DatabaseFile(folder_), true));
  // The write lock covers both the check for tables and their creation. If two processes start
  // together, the second waits and then finds the tables of the first.
  RETURN_IF_FAILED(database->Write([&] { return status_schema::SetLevels(*database, scheme, extent); }));
  database_ = std::move(database);
  return S_OK;
}

void StatusTables::DisconnectWorkspace() { database_.reset(); }

HRESULT StatusTables::DeleteCacheStatus() {
  // The file should not be open here while its folder is deleted.
  DisconnectWorkspace();
  // Without a folder there is nothing to delete, and the check keeps DeleteTree from a path made
  // of kStatusFolder alone.
  return folder_.IsEmpty() ? S_OK : (folder_ / kStatusFolder).DeleteTree();
}

HRESULT StatusTables::UpdateCacheStatus(const CacheLevelUpdate& update) {
  const CacheLevelUpdate reset = CacheLevelUpdate::Reset(update.scale);
  return WriteIfOpen(database_.get(), [&] {
    // A reset is recognized by its two extreme values together, compared exactly. They are markers
    // and must not reach the arithmetic below.
    if (update.tiles == reset.tiles && update.size == reset.size) {
      return database_->Execute(
          "UPDATE CacheStatus SET tileCount = 0, tilesSize = 0, status = '', inProgress = 0 WHERE same_scale(scale, "
          "?1)",
          {update.scale});
    }
    // kNoSize is -1, so it has to be swapped for 0 or it would take one byte off the total.
    const bool has_size = update.size != CacheLevelUpdate::kNoSize;
    // Counts stop at 0: 10 tiles less 15 leave 0. With 5000 bytes stored, a size of 200 gives
    // 5200, or 200 when it is the level's total. inProgress takes the new value on each call,
    // unlike the status, which an empty text keeps.
    return database_->Execute(
        "UPDATE CacheStatus SET tileCount = max(0, tileCount + ?2), status = ifnull(nullif(?3, ''), status), "
        "tilesSize = max(0, iif(?5, 0, tilesSize) + ?4), inProgress = ?6 WHERE same_scale(scale, ?1)",
        {update.scale, update.tiles, update.status, has_size ? update.size : 0.0, int{has_size && update.size_is_total},
         int{update.in_progress}});
  });
}

HRESULT StatusTables::UpdateCacheScales() {
  return WriteIfOpen(database_.get(), [&] {
    CacheInfo cache;
    // Read inside the body, so closed tables skip it, and a configuration that cannot be read
    // leaves the levels unchanged.
    RETURN_IF_FAILED(ReadCacheFolder(folder_, cache));
    return status_schema::SetLevels(*database_, cache.tiling, cache.extent);
  });
}

HRESULT StatusTables::InsertJob(std::string_view job_id, std::string_view update_mode,
                                const std::vector<JobLevelPlan>& levels, const Geometry& area) {
  return WriteIfOpen(database_.get(), [&] {
    RETURN_IF_FAILED(PutJob(*database_, job_id, update_mode, area));
    // Running a job again starts its level counts from zero. The rows in TaskStatus are kept, and
    // PutTask reuses them.
    RETURN_IF_FAILED(database_->Execute("DELETE FROM JobStatus WHERE jobId = ?1", {job_id}));
    for (const JobLevelPlan& level : levels) {
      RETURN_IF_FAILED(database_->Execute(
          "INSERT INTO JobStatus (jobId, scale, expectedTileCount, expectedTaskCount) VALUES (?1, ?2, ?3, ?4)",
          {job_id, level.scale, level.tiles, level.tasks}));
    }
    return S_OK;
  });
}

HRESULT StatusTables::InsertJobDetails(std::string_view job_id, const JobStatusDefinition& definition,
                                       const Geometry& area) {
  return WriteIfOpen(database_.get(), [&] {
    // Makes sure that the row exists, since the UPDATE below would otherwise change nothing and
    // still succeed.
    RETURN_IF_FAILED(PutJob(*database_, job_id, definition.update_mode, area));
    return database_->Execute("UPDATE Jobs SET description = ?2, threadCount = ?3, levels = ?4 WHERE jobId = ?1",
                              {job_id, definition.description, definition.thread_count, definition.levels});
  });
}

HRESULT StatusTables::UpdateJobStatus(const JobLevelUpdate& update) {
  return WriteIfOpen(database_.get(), [&] {
    // An empty status is written just when `is_final` is set; LevelStatusOf then judges the level
    // by its counts. Negative changes are allowed, for instance to take back failures, and the two
    // task counts stop at 0. An unknown job or scale changes no row and is not an error.
    RETURN_IF_FAILED(database_->Execute(
        "UPDATE JobStatus SET tileCount = tileCount + ?3, status = iif(?4 <> '' OR ?5, ?4, status), "
        "failedTaskCount = max(0, failedTaskCount + ?6), succeededTaskCount = max(0, succeededTaskCount + ?7) "
        "WHERE jobId = ?1 AND same_scale(scale, ?2)",
        {update.job_id, update.scale, update.tiles, update.status, int{update.is_final}, update.failed_tasks,
         update.succeeded_tasks}));
    // Clamped first, then 0 is read as no change: 130 is stored as 100, and -5 keeps the old
    // percentage.
    return database_->Execute(
        "UPDATE Jobs SET percent = ifnull(nullif(?2, 0), percent), lastUpdated = ?3 WHERE jobId = ?1",
        {update.job_id, std::clamp(update.percent, 0, 100), UtcNow()});
  });
}

HRESULT StatusTables::UpdateCancelJobID(std::string_view job_id, std::string_view current_job_id) {
  return WriteIfOpen(database_.get(), [&] {
    JsonObject job;
    // RETURNING yields a row when the job exists, which tells an unknown job from a successful
    // update.
    RETURN_IF_FAILED(
        database_->QueryRow("UPDATE Jobs SET cancelJobID = ?2, lastUpdated = ?3 WHERE jobId = ?1 RETURNING fid",
                            {job_id, current_job_id, UtcNow()}, job));
    return job.IsEmpty() ? Fail(E_JOBNOTFOUND, "The cache's status tables have no job '{}'.", job_id) : S_OK;
  });
}

HRESULT StatusTables::GetJobDefinition(std::string_view job_id, JobStatusDefinition& definition) const {
  JsonObject job;
  RETURN_IF_FAILED(ReadIfOpen(database_.get(), [&] { return FindJob(*database_, job_id, job); }));
  // Jobs gets its levels from InsertJobDetails, so NULL means that this call was not made for the
  // job.
  if (job["levels"].IsNull()) return Fail(E_FAIL, "The definition of the job '{}' was not recorded.", job_id);
  definition = {.description = job["description"].Text(),
                .thread_count = job["threadCount"].AsInt().value_or(0),
                .levels = job["levels"].Text(),
                .update_mode = job["jobType"].Text()};
  return S_OK;
}

HRESULT StatusTables::GetJobGeometry(std::string_view job_id, Geometry& area) const {
  JsonObject job;
  JsonObject reference_json;
  SpatialReference reference;
  RETURN_IF_FAILED(ReadIfOpen(database_.get(), [&] { return FindJob(*database_, job_id, job); }));
  if (job["area"].Text().empty()) return Fail(E_FAIL, "The area of the job '{}' was not recorded.", job_id);
  // The reference has to be rebuilt before the shape, which is read in it.
  RETURN_IF_FAILED(JsonObject::Parse(job["areaReference"].Text(), reference_json));
  RETURN_IF_FAILED(FromJson(reference_json, reference));
  RETURN_IF_FAILED(Geometry::FromWkb(job["area"].Text(), reference, area));
  // The envelope was stored as a plain shape, and its extent gives the envelope back.
  if (job["areaIsEnvelope"].AsInt() == 1) area = Geometry::FromEnvelope(area.Extent());
  return S_OK;
}

HRESULT StatusTables::InsertTaskStatus(const TaskRecord& task) {
  return WriteIfOpen(database_.get(), [&] {
    int64_t key = 0;
    RETURN_IF_FAILED(PutTask(*database_, task, key));
    // `tiles` is the expected number here, so the count of finished tiles is left alone.
    return database_->Execute("UPDATE TaskStatus SET expectedTileCount = ?2 WHERE fid = ?1", {key, task.tiles});
  });
}

HRESULT StatusTables::UpdateTaskStatus(const TaskRecord& task) {
  return WriteIfOpen(database_.get(), [&] {
    int64_t key = 0;
    // Adds the row if it is missing, so an update works without an earlier insert.
    RETURN_IF_FAILED(PutTask(*database_, task, key));
    if (task.is_submission) {
      // A task that is started again gets a new start, and its old end is cleared so that it does
      // not look finished.
      return database_->Execute("UPDATE TaskStatus SET startTime = ?2, endTime = NULL WHERE fid = ?1", {key, UtcNow()});
    }
    // Replaces the tile count instead of adding to it, so reporting the same result twice does no
    // harm.
    return database_->Execute("UPDATE TaskStatus SET tileCount = ?2, endTime = ?3 WHERE fid = ?1",
                              {key, task.tiles, UtcNow()});
  });
}

HRESULT StatusTables::GetTaskStatus(std::string_view job_id, std::string_view task_id, double scale,
                                    std::string& status) const {
  JsonObject row;
  RETURN_IF_FAILED(ReadIfOpen(database_.get(), [&] {
    return database_->QueryRow(
        "SELECT status FROM TaskStatus WHERE jobId = ?1 AND taskId = ?2 AND same_scale(scale, ?3)",
        {job_id, task_id, scale}, row);
  }));
  // A missing row is an answer and not a failure. An error in reading has returned above and
  // leaves `status` unchanged.
  status = row.IsEmpty() ? TaskStatus::kMissing : row["status"].Text();
  return S_OK;
}

HRESULT StatusTables::CreateAuxTable(const AuxTable& table, const SpatialReference& reference) {
  // Names cannot be bound as parameters, so the field is quoted into the text. A table of the same
  // name is replaced together with its rows.
  const std::string columns = fmt::format("levelID INTEGER, bundlePath TEXT, {} {}", QuoteName(table.field),
                                          table.kind == AuxTable::Kind::kDate ? "DATETIME" : "DOUBLE");
  return WriteIfOpen(database_.get(),
                     [&] { return geopackage::CreatePolygonTable(*database_, table.name, columns, reference); });
}

HRESULT StatusTables::InsertAuxFeature(const AuxTable& table, int level, std::string_view bundle_path,
                                       const Geometry& shape, double value) {
  // A date value is in milliseconds since 1970, while 'unixepoch' expects seconds: 1500 becomes
  // 1.5, and %f keeps the fraction as 01.500. The result is in local time. Other kinds are stored
  // as they come.
  const std::string sql = fmt::format("INSERT INTO {} (shape, levelID, bundlePath, {}) VALUES (?1, ?2, ?3, {})",
                                      QuoteName(table.name), QuoteName(table.field),
                                      table.kind == AuxTable::Kind::kDate
                                          ? "strftime('%Y-%m-%dT%H:%M:%f', ?4 / 1000, 'unixepoch', 'localtime')"
                                          : "?4");
  return WriteIfOpen(database_.get(), [&] {
    SqlBlob blob;
    // The name is passed unquoted here, because it is compared as a value with the one
    // CreatePolygonTable registered. A shape that is empty or no polygon is stored as NULL.
    RETURN_IF_FAILED(geopackage::EncodeShape(*database_, table.name, shape, blob));
    return database_->Execute(sql, {blob, level, bundle_path, value});
  });
}

}  // namespace zandrel::CacheUtils
