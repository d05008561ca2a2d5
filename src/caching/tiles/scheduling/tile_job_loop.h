#pragma once

#include "caching/tiles/tile_job_context.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Runs the worker jobs of a prepared run to their end. The levels of a map service go in one stream; those of an image
// service one after the other, the last requested first.
//
// A unit that fails is reported and recorded, and the run goes on. After a cancel the result is E_ABORT and the levels
// are marked as cancelled; after any other failure it is E_FAIL, they are marked as failed, and the jobs in flight are
// cancelled.
HRESULT RunWorkerJobs(TileJobContext& context, ITrackCancel* cancel);

}  // namespace zandrel
