#pragma once

#include "caching/validation/worker/examined_area.h"

namespace zandrel {

// Writes a report into `folder` that tells of each tile in the area whether it exists. It covers only the bundle that
// holds the area's first tile, and is named after that: "L02_R0000C0080.bundle_validation". The tiles of a bundle that
// cannot be opened are missing.
HRESULT WriteTileStatusReport(const ExaminedArea& area, const FileSystemPath& folder);

}  // namespace zandrel
