#pragma once

#include "caching/exportimport/export/export_plan.h"
#include "caching/exportimport/export/preparation/export_destination.h"
#include "caching/exportimport/export/preparation/export_target.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Packs the exported cache as "<map>.tpkx", for the second compact format, or "<map>.tpk" in the destination, and tells
// its size. The cache of an image service is deleted afterwards; that of a map service stays beside the package.
HRESULT MakeTilePackage(const ExportPlan& plan, const ExportTarget& target, ExportDestination& destination,
                        ITrackCancel* cancel, IGPMessages& messages);

}  // namespace zandrel
