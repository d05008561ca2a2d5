#pragma once

#include <functional>
#include <string>
#include <vector>

#include "caching/jobs/master/unit_cutter.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/tiles/status/status_tables.h"

// What the masters that keep status tables write into them in the same way.
namespace zandrel {

// The ID of the server job that runs this tool. E_FAIL outside a server.
HRESULT GetRunningJobId(std::string& job_id);

// The host's line that names the tool and its values, which describes the run in its details. Empty when there is none.
std::string DefinitionMessage(const IGPMessages& messages);

// For `InsertJob`. Tiles are counted in the extent of `area`, tasks in `area` itself, and both within `full_extent`.
HRESULT EstimateLevels(const TileCacheInfo& scheme, const Envelope& full_extent, const Geometry& area,
                       const std::vector<LODInfo>& levels, std::vector<CacheUtils::JobLevelPlan>& plans);

// Calls `write` until it succeeds, 16 times at most: again at once, and from then on three seconds after each failure.
HRESULT RetryStatusWrite(const std::function<HRESULT()>& write);

// Records a unit as "Submitted", with `RetryStatusWrite`.
HRESULT InsertSubmittedTask(CacheUtils::StatusTables& tables, std::string_view job_id, const CacheUnit& unit,
                            const Geometry& shape);

// Tells the user and the log that the status of a level could not be written, when `hr` is a failure. Gives `hr` back.
HRESULT CheckLevelStatusWrite(HRESULT hr, double scale, const ServerLogger& log, IGPMessages& messages);

}  // namespace zandrel
