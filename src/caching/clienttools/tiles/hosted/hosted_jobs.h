#pragma once

#include "caching/jobs/client/input_service.h"
#include "caching/jobs/client/progress_bar.h"

namespace zandrel::TileManagement {

// Asks a hosted tile service to update or delete tiles: in the update extent or, with an area of interest, in the
// extent of each feature in turn. When waiting, each job is followed to its end, and the first that fails is the last.
HRESULT RunHostedTileJobs(IArray& values, const InputService& service, ITrackCancel* cancel, IGPMessages& messages);

// Judges the resource of such a job, and shows its progress: S_OK when it is done, S_FALSE while it runs, E_ABORT when
// it was cancelled, and otherwise a failure.
HRESULT JudgeHostedJob(const JsonObject& job, ProgressBar& bar, IGPMessages& messages);

}  // namespace zandrel::TileManagement
