#pragma once

#include <string_view>

#include "caching/jobs/master/unit_cutter.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"

// The lines by which a client learns that the tiles of a unit are missing. They are informative: the run goes on.
namespace zandrel {

// How the lines begin. Clients know them by their first words.
struct FailedUnitLines {
  Message unit;             // The extent of the unit's whole block, and its scale, follow.
  std::string_view reason;  // What went wrong follows.
};
inline constexpr FailedUnitLines kExportLines{Message::kExportUnitFailed, "Export worker failed."};
inline constexpr FailedUnitLines kImportLines{Message::kImportUnitFailed, "Failed to import cache."};

// For a unit whose bundle the source lacks. Nothing went wrong, so no reason follows its line.
void ReportMissingUnit(const FailedUnitLines& lines, const CacheUnit& unit, IGPMessages& messages);

void ReportFailedUnit(const FailedUnitLines& lines, const CacheUnit& unit, std::string_view reason,
                      IGPMessages& messages);

// The reason is the job's first error. The unit's line also tells when the job's messages cannot be read.
void ReportFailedJob(const FailedUnitLines& lines, const CacheUnit& unit, const GPServer& workers,
                     std::string_view job_id, IGPMessages& messages);

}  // namespace zandrel
