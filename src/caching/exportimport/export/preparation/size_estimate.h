#pragma once

#include "caching/exportimport/export/export_plan.h"

namespace zandrel {

// {"totalSize", "totalTilesToExport"}: the bytes and the tiles in the extent of the export. A cache on disk is
// measured; for a remote one they are reckoned from the grid and the typical size of a tile.
HRESULT EstimateExportSize(const ExportPlan& plan, JsonObject& estimate);

}  // namespace zandrel
