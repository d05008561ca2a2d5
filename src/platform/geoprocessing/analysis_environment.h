#pragma once

#include <optional>

#include "platform/geometry/envelope.h"
#include "platform/geoprocessing/gp_environment.h"

// The analysis settings of a run, read from its environment. Each answers nothing for a setting that is not made,
// and E_INVALIDARG, naming the setting, for one that cannot be read.
namespace zandrel {

HRESULT GetCellsize(const IGPEnvironmentManager& env, std::optional<Point>& cell_size);
HRESULT GetOutputSpatialRef(const IGPEnvironmentManager& env, SpatialReference& reference);  // Unknown when unset.
HRESULT GetAOI(const IGPEnvironmentManager& env, std::optional<Envelope>& extent);
HRESULT GetAOIType(const IGPEnvironmentManager& env, int& type);  // 0 when unset.

}  // namespace zandrel
