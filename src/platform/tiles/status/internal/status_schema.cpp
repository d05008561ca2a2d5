/*
 * Defines the columns of the status tables and keeps the cache's level rows in step with its
 * tiling scheme. SetLevels is the way in for writing: it creates the tables when HasTables does
 * not find them, then matches rows to levels by scale. The other functions are shared helpers that
 * guard against a closed database and look up a job.
 */
#include "platform/tiles/status/internal/status_schema.h"

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/estimates.h"
#include "platform/tiles/status/internal/geopackage.h"
#include "platform/tiles/status/status_records.h"

namespace zandrel::status_schema {
namespace {

// The scale identifies a row. levelID may be NULL because SetLevels uses that to mark rows whose
// level is gone.
constexpr char kCacheColumns[] = R"(
  levelID INTEGER, scale DOUBLE NOT NULL, expectedTileCount INTEGER, tileCount INTEGER NOT NULL DEFAULT 0,
  tilesSize DOUBLE NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT '', inProgress BOOLEAN NOT NULL DEFAULT 0)";

// The upsert of a job relies on jobId being UNIQUE.
constexpr char kJobColumns[] = R"(
  jobId TEXT NOT NULL UNIQUE, cancelJobID TEXT, jobType TEXT, description TEXT, threadCount INTEGER, levels TEXT,
  percent INTEGER NOT NULL DEFAULT 0, startTime INTEGER, lastUpdated INTEGER,
  area BLOB, areaIsEnvelope BOOLEAN, areaReference TEXT)";

constexpr char kJobLevelColumns[] = R"(
  jobId TEXT NOT NULL, scale DOUBLE NOT NULL, status TEXT NOT NULL DEFAULT '',
  expectedTileCount INTEGER, tileCount INTEGER NOT NULL DEFAULT 0, expectedTaskCount INTEGER,
  succeededTaskCount INTEGER NOT NULL DEFAULT 0, failedTaskCount INTEGER NOT NULL DEFAULT 0)";

// Nothing here forbids two rows for one task, so writers must look for a row before they add one.
constexpr char kTaskColumns[] = R"(
  jobId TEXT NOT NULL, taskId TEXT NOT NULL, levelID INTEGER, scale DOUBLE NOT NULL, status TEXT, bundleStatus TEXT,
  expectedTileCount INTEGER, tileCount INTEGER NOT NULL DEFAULT 0, error TEXT, workerJobId TEXT,
  startTime INTEGER, endTime INTEGER)";

constexpr char kIndexes[] = R"(
  CREATE INDEX JobStatusByJob ON JobStatus (jobId);
  CREATE INDEX TaskStatusByTask ON TaskStatus (jobId, taskId);
  CREATE INDEX TaskStatusByStatus ON TaskStatus (jobId, status))";

// CreateTable drops a table of the same name, and its indexes with it, so run this when the tables
// are missing. The catalog comes first because creating a table adds rows to it, and the indexes
// last because they need their tables.
HRESULT CreateTables(StatusDatabase& database, const SpatialReference& reference) {
  RETURN_IF_FAILED(geopackage::CreateCatalog(database));
  RETURN_IF_FAILED(geopackage::CreateTable(database, "CacheStatus", kCacheColumns));
  RETURN_IF_FAILED(geopackage::CreateTable(database, "Jobs", kJobColumns));
  RETURN_IF_FAILED(geopackage::CreateTable(database, "JobStatus", kJobLevelColumns));
  RETURN_IF_FAILED(geopackage::CreatePolygonTable(database, kTaskTable, kTaskColumns, reference));
  return database.ExecuteScript(kIndexes);
}

}  // namespace

HRESULT WriteIfOpen(StatusDatabase* database, const std::function<HRESULT()>& body) {
  return database ? database->Write(body) : S_OK;
}

HRESULT ReadIfOpen(StatusDatabase* database, const std::function<HRESULT()>& body) {
  return database ? database->Read(body) : Fail(E_FAIL, "The cache's status tables are not open.");
}

// One table stands for the whole set, as the set is created in a single transaction.
HRESULT HasTables(StatusDatabase& database, bool& present) {
  JsonArray rows;
  RETURN_IF_FAILED(database.Query("SELECT name FROM sqlite_master WHERE name = ?1", {kTaskTable}, rows));
  present = !rows.IsEmpty();
  return S_OK;
}

HRESULT SetLevels(StatusDatabase& database, const TileCacheInfo& scheme, const Envelope& extent) {
  bool present = false;
  RETURN_IF_FAILED(HasTables(database, present));
  if (!present) RETURN_IF_FAILED(CreateTables(database, scheme.spatial_reference));

  // Clears the level numbers, gives them back to scales that the scheme still has, and deletes
  // rows left without one. With rows for 1000 and 500 and a scheme of 500 and 250, the row for 500
  // keeps its tile counts, 250 is added and 1000 goes.
  RETURN_IF_FAILED(database.Execute("UPDATE CacheStatus SET levelID = NULL"));
  for (const LODInfo& lod : scheme.lods) {
    // Stays 0 for an empty extent, and reports then show 0 percent.
    int64_t expected = 0;
    if (!extent.IsEmpty())
      RETURN_IF_FAILED(CacheUtils::EstimateCacheTileCount(scheme, extent, {}, {lod.level}, expected));
    // Inserting just when no scale is close enough avoids a second row for a scale that differs by
    // rounding.
    RETURN_IF_FAILED(
        database.Execute("INSERT INTO CacheStatus (scale) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM CacheStatus WHERE "
                         "same_scale(scale, ?1))",
                         {lod.scale}));
    RETURN_IF_FAILED(
        database.Execute("UPDATE CacheStatus SET levelID = ?2, expectedTileCount = ?3 WHERE same_scale(scale, ?1)",
                         {lod.scale, lod.level, expected}));
  }
  return database.Execute("DELETE FROM CacheStatus WHERE levelID IS NULL");
}

HRESULT FindJob(StatusDatabase& database, std::string_view job_id, JsonObject& job) {
  const HRESULT hr = database.QueryRow(
      "SELECT * FROM Jobs WHERE jobId = ?1 OR cancelJobID = ?1 ORDER BY jobId = ?1 DESC LIMIT 1", {job_id}, job);
  return hr == S_FALSE ? Fail(CacheUtils::E_JOBNOTFOUND, "The cache's status tables have no job '{}'.", job_id) : hr;
}

}  // namespace zandrel::status_schema
