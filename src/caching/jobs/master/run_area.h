#pragma once

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// The shapes of an area of interest as one polygon in `reference`; an empty one when none of the features has a shape.
// A shape that cannot be projected is a failure, with an error in `messages`.
HRESULT UniteAreaOfInterest(const FeatureSet& features, const SpatialReference& reference, IGPMessages& messages,
                            Geometry& area);

Geometry PolygonOf(const Envelope& extent);

// What the status tables record as the area of a run that has only an extent: its polygon in `reference`, cut to the
// coordinates that are valid there.
Geometry MakeJobPolygon(const Envelope& extent, const SpatialReference& reference);

}  // namespace zandrel
