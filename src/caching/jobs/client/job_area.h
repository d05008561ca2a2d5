#pragma once

#include <optional>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geoprocessing/gp_value.h"

// The extent and the area of interest in the forms in which a client tool sends them to a job.
namespace zandrel {

// In `target` if the extent has a spatial reference, else as it is. No extent gives an empty one.
HRESULT ProjectJobExtent(const std::optional<Envelope>& extent, const SpatialReference& target, IGPMessages& messages,
                         Envelope& projected);

// Each feature in WGS 1984, numbered from 1. One that cannot be projected, or is empty, is E_FAIL with an error that
// names it. That error has the code `transformation_failure` when a known datum transformation failed.
HRESULT ProjectAreaOfInterest(const FeatureSet& area, IGPMessages& messages, FeatureSet& projected,
                              Message transformation_failure = Message::kCannotProjectFeature);
// The same, united into one feature. No features give none.
HRESULT UniteAreaOfInterest(const FeatureSet& area, IGPMessages& messages, FeatureSet& united);

}  // namespace zandrel
