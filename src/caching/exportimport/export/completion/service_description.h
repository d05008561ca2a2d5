#pragma once

#include "caching/exportimport/export/export_plan.h"
#include "caching/exportimport/export/preparation/export_target.h"

namespace zandrel {

// Writes the "mapserver.json" of an exported map cache, narrowed to the extent, the scales and the storage format of
// the export. It starts from the cache's own document, or else from the map document, or else from the REST resources.
HRESULT WriteServiceDescription(const ExportPlan& plan, const ExportTarget& target);

// Makes `extent` both the full and the initial extent of a service's description, in the spatial reference that its
// full extent has. E_UNEXPECTED, and no change, when it has none.
HRESULT ApplyAreaExtents(const Envelope& extent, JsonObject& service);

}  // namespace zandrel
