/*
 * Builds the reports on cache levels, jobs and failed tasks from the status tables. Each method
 * runs inside ReadIfOpen, so its queries share one read transaction and see the same state, and it
 * fails when the tables are not open. Job statuses are worked out at reading time: kJobLevels
 * fetches the counts, LevelStatusOf turns them into a word for a level, and JobStatusOf combines
 * those words for the job. FindJob comes first where a caller names a job, because the ID given
 * may be that of the job running it.
 */
#include <algorithm>

#include "platform/framework/text/text.h"
#include "platform/tiles/status/internal/status_schema.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel::CacheUtils {
namespace {

using status_schema::FindJob;
using status_schema::ReadIfOpen;

// A service's scale limits are often its levels' scales, rounded.
constexpr double kScaleLimitTolerance = 1e-6;

// Derived from the counts and shown for a level; JobStatusOf counts it as processing.
constexpr char kWaiting[] = "WAITING";

// Tiles outside the cache's extent do not make a level more than complete.
constexpr char kCacheLevels[] = R"(
  SELECT levelID, scale, expectedTileCount,
         iif(expectedTileCount > 0, min(tileCount, expectedTileCount), tileCount) AS tileCount,
         CAST(tilesSize AS INTEGER) AS tilesSize,
         iif(expectedTileCount > 0, min(100.0, 100.0 * tileCount / expectedTileCount), 0.0) AS percent, status
  FROM CacheStatus WHERE (?1 <= 0 OR scale <= ?1) AND scale >= ?2 ORDER BY levelID)";

// ?1 is the job's own ID and ?2 the status of a submitted task. A scale that the cache no longer
// has gets the level -1. Scales sort downwards, so the coarsest level comes first.
constexpr char kJobLevels[] = R"(
  SELECT ifnull((SELECT levelID FROM CacheStatus c WHERE same_scale(c.scale, j.scale)), -1) AS levelID, scale, status,
         expectedTileCount, tileCount, expectedTaskCount, succeededTaskCount, failedTaskCount,
         (SELECT count(*) FROM TaskStatus t WHERE t.jobId = ?1 AND t.status = ?2 AND same_scale(t.scale, j.scale))
           AS submittedTaskCount
  FROM JobStatus j WHERE jobId = ?1 ORDER BY scale DESC)";

// A negative ?3 selects the failures of all levels. The left join keeps tasks whose scale has no
// cache level; these show up with level -1, and not when one level is asked for, since their
// c.levelID is NULL.
constexpr char kFailedTasks[] = R"(
  SELECT ifnull(c.levelID, -1) AS levelID, t.scale AS scale, taskId, workerJobId, error, endTime
  FROM TaskStatus t LEFT JOIN CacheStatus c ON same_scale(c.scale, t.scale)
  WHERE jobId = ?1 AND t.status = ?2 AND (?3 < 0 OR c.levelID = ?3))";

// A column that is missing or holds no number counts as 0.
int64_t Number(const JsonValue& row, std::string_view column) { return row[column].AsInt64().value_or(0); }

// What is recorded for a level is the word for its latest task, so the counts have the last say.
std::string LevelStatusOf(const JsonValue& level) {
  const std::string recorded = ToUpper(level["status"].Text());
  // A failure may have been recorded while other tasks of the level are still out, so the level is
  // not finished yet.
  if (recorded == LevelStatus::kPartialError && Number(level, "submittedTaskCount") > 0)
    return LevelStatus::kProcessing;
  const int64_t failed = Number(level, "failedTaskCount");
  // An empty status means that no run is working on the level. With 10 tasks expected, 6 succeeded
  // and 1 failed, 7 are accounted for and the level waits for the other 3.
  if (recorded.empty() && failed + Number(level, "succeededTaskCount") < Number(level, "expectedTaskCount")) {
    return kWaiting;
  }
  if (recorded.empty() || recorded == LevelStatus::kDone) {
    // With the 10 tasks accounted for, one failure is enough for PARTIALERROR.
    return failed > 0 ? LevelStatus::kPartialError : LevelStatus::kDone;
  }
  return recorded;
}

// The worst word wins: failed, then canceled, then unfinished, then partly failed. A job without
// levels comes out as DONE, since none of the tests match.
std::string JobStatusOf(const JsonArray& levels) {
  const auto any_is = [&](std::string_view status) {
    return std::any_of(levels.begin(), levels.end(),
                       [&](const JsonValue& level) { return level["status"].Text() == status; });
  };
  if (any_is(LevelStatus::kFailed)) return LevelStatus::kFailed;
  if (any_is(LevelStatus::kCanceled)) return LevelStatus::kCanceled;
  if (any_is(LevelStatus::kProcessing) || any_is(kWaiting)) return LevelStatus::kProcessing;
  return any_is(LevelStatus::kPartialError) ? LevelStatus::kPartialError : LevelStatus::kDone;
}

// Writes what every report says of a job, and hands out its levels.
HRESULT DescribeJob(StatusDatabase& database, const JsonValue& job, JsonObject& record, JsonArray& levels) {
  RETURN_IF_FAILED(database.Query(kJobLevels, {job["jobId"].Text(), TaskStatus::kSubmitted}, levels));
  // Replaces the recorded words in place. This has to precede JobStatusOf, which looks for WAITING
  // and the other derived words.
  for (const JsonValue& level : levels) level.Members().Set("status", LevelStatusOf(level));
  const std::string status = JobStatusOf(levels);

  record.Set("jobId", job["jobId"]);
  record.Set("cancelJobID", job["cancelJobID"]);
  record.Set("jobStatus", status);
  record.Set("jobType", job["jobType"]);
  // A finished job shows 100 even when the last percentage recorded was lower.
  record.Set("percent", status == LevelStatus::kDone ? 100 : Number(job, "percent"));
  record.Set("startTime", job["startTime"]);
  record.Set("lastUpdated", job["lastUpdated"]);
  for (const char* count :
       {"expectedTileCount", "tileCount", "expectedTaskCount", "succeededTaskCount", "failedTaskCount"}) {
    double sum = 0;
    for (const JsonValue& level : levels) sum += level[count].AsDouble().value_or(0);
    // The sum is a double, and converting one beyond the int64_t range is undefined. The cap of
    // 9e18 lies just below the limit of about 9.22e18.
    record.Set(count, static_cast<int64_t>(std::min(sum, 9e18)));
  }
  return S_OK;
}

}  // namespace

HRESULT StatusTables::ReportSummaryStatus(double min_scale, double max_scale, JsonArray& levels,
                                          bool& in_progress) const {
  return ReadIfOpen(database_.get(), [&] {
    JsonArray rows;
    JsonArray running;
    // `min_scale` is the upper bound, and 0 or less means no bound. The limits are widened a
    // little: 1,000,000 becomes 1,000,001 above, and 1,000 becomes 999.999 below.
    RETURN_IF_FAILED(database_->Query(
        kCacheLevels, {min_scale * (1 + kScaleLimitTolerance), max_scale * (1 - kScaleLimitTolerance)}, rows));
    // Looks at the whole cache, so a level outside the scale limits also counts as running.
    RETURN_IF_FAILED(database_->Query("SELECT fid FROM CacheStatus WHERE inProgress", {}, running));
    // Appends to what the caller passed in, and does so after both queries have succeeded.
    for (const JsonValue& row : rows) levels.Add(row);
    in_progress = !running.IsEmpty();
    return S_OK;
  });
}

HRESULT StatusTables::ReportJobsSummary(JsonObject& report) const {
  return ReadIfOpen(database_.get(), [&] {
    JsonArray rows;
    RETURN_IF_FAILED(database_->Query(
        "SELECT jobId, cancelJobID, jobType, percent, startTime, lastUpdated FROM Jobs ORDER BY fid", {}, rows));
    JsonArray jobs;
    for (const JsonValue& row : rows) {
      JsonObject record;
      JsonArray levels;
      // One job that cannot be read fails the whole report, and `report` then stays untouched.
      RETURN_IF_FAILED(DescribeJob(*database_, row, record, levels));
      jobs.Add(record);
    }
    report.Set("jobs", jobs);
    return S_OK;
  });
}

HRESULT StatusTables::ReportJobStatus(std::string_view job_id, JsonObject& report) const {
  return ReadIfOpen(database_.get(), [&] {
    JsonObject job;
    JsonArray levels;
    RETURN_IF_FAILED(FindJob(*database_, job_id, job));
    RETURN_IF_FAILED(DescribeJob(*database_, job, report, levels));
    // These rows already carry the derived statuses.
    report.Set("lodInfos", levels);
    return S_OK;
  });
}

HRESULT StatusTables::ReportJobDetails(std::string_view job_id, JsonObject& report) const {
  return ReadIfOpen(database_.get(), [&] {
    JsonObject job;
    RETURN_IF_FAILED(FindJob(*database_, job_id, job));
    // The description, thread count and levels are NULL for a job that went through InsertJob
    // without InsertJobDetails.
    for (const char* member : {"jobId", "jobType", "description", "threadCount", "levels", "startTime"}) {
      report.Set(member, job[member]);
    }
    return S_OK;
  });
}

HRESULT StatusTables::ReportErrors(std::string_view job_id, int level, int start, int count, JsonObject& report) const {
  return ReadIfOpen(database_.get(), [&] {
    JsonObject job;
    RETURN_IF_FAILED(FindJob(*database_, job_id, job));
    // Tasks are stored under the job's own ID, which may differ from `job_id`. The string also has
    // to outlive both queries, because bound texts are not copied.
    const std::string id = job["jobId"].Text();
    const int first = std::max(start, 0);
    JsonObject total;
    JsonArray errors;
    // Counts the failures without paging, so a caller can tell how many pages there are.
    RETURN_IF_FAILED(database_->QueryRow(std::string("SELECT count(*) AS n FROM (") + kFailedTasks + ")",
                                         {id, TaskStatus::kFailed, level}, total));
    // Paging needs a fixed order, hence the sort by key. A start of 20 and a count of 10 give the
    // 21st to 30th failure; a count below 1 becomes LIMIT -1, which SQLite takes as no limit.
    RETURN_IF_FAILED(database_->Query(std::string(kFailedTasks) + " ORDER BY t.fid LIMIT ?4 OFFSET ?5",
                                      {id, TaskStatus::kFailed, level, count < 1 ? -1 : count, first}, errors));
    report.Set("jobId", id);
    report.Set("errorCount", total["n"]);
    report.Set("errorStart", first);
    report.Set("errors", errors);
    return S_OK;
  });
}

}  // namespace zandrel::CacheUtils
