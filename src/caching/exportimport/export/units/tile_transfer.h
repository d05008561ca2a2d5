#pragma once

#include <cstdint>

#include "caching/exportimport/export/export_plan.h"
#include "caching/exportimport/export/preparation/export_target.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Copies every unit of an export, with progress lines: through worker jobs, or in this process for a REST request and
// for a web tile server, which workers cannot read. A unit that fails gets a line in the messages and does not fail the
// transfer. `finished_tiles` is the count behind the progress lines.
HRESULT TransferTiles(const ExportPlan& plan, const ExportTarget& target, ITrackCancel* cancel, IGPMessages& messages,
                      int64_t& finished_tiles);

}  // namespace zandrel
