#pragma once

#include "caching/exportimport/import/import_run.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Runs one worker job for each block of a prepared import, and keeps the status tables. A unit that fails is told in
// the messages, and does not fail the run. E_ABORT after a cancel.
HRESULT RunImportJobs(ImportRun& run, ITrackCancel* cancel);

}  // namespace zandrel
