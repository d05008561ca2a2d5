#pragma once

#include <string_view>

#include "caching/common/master/unit_cutter.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"

// The lines by which a client learns that the tiles of a unit are missing. They are informative: the run goes on.
// `lead` is `Message::kExportUnitFailed` or `Message::kImportUnitFailed`.
namespace zandrel {

void ReportFailedUnit(Message lead, const CacheUnit& unit, IGPMessages& messages);

// For a worker job that failed or timed out. The line also tells when the job's own messages cannot be read.
void ReportFailedJob(Message lead, const CacheUnit& unit, const GPServer& workers, std::string_view job_id,
                     IGPMessages& messages);

}  // namespace zandrel
