#pragma once

#include <functional>
#include <string_view>

#include "platform/tiles/scheme/tile_cache_info.h"
#include "platform/tiles/status/internal/status_database.h"

// The tables of a status database; see docs/formats.md.
namespace zandrel::status_schema {

inline constexpr char kTaskTable[] = "TaskStatus";

// A null database stands for tables that are not open: a write then does nothing, and a read fails.
HRESULT WriteIfOpen(StatusDatabase* database, const std::function<HRESULT()>& body);
HRESULT ReadIfOpen(StatusDatabase* database, const std::function<HRESULT()>& body);

HRESULT HasTables(StatusDatabase& database, bool& present);
// Makes the tables when they are missing, and gives them the levels of a scheme. Call it in a transaction.
HRESULT SetLevels(StatusDatabase& database, const TileCacheInfo& scheme, const Envelope& extent);

// The row of "Jobs" for a job's own ID or else for the ID of the job that runs it; E_JOBNOTFOUND when there is none.
HRESULT FindJob(StatusDatabase& database, std::string_view job_id, JsonObject& job);

}  // namespace zandrel::status_schema
