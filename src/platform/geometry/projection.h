#pragma once

#include "platform/geometry/geometry.h"

// Projection picks the datum transformation itself. When either reference is unknown, or both are equal, the
// coordinates stay as they are. The result carries the target reference. Safe to call from several threads.
namespace zandrel {

HRESULT Project(const Geometry& geometry, const SpatialReference& target, Geometry& result);
// The bounds of the projected outline, not only of its corners.
HRESULT Project(const Envelope& envelope, const SpatialReference& target, Envelope& result);

// S_OK when the datums differ and a transformation is known, S_FALSE when none is needed, a failure when none is known.
HRESULT FindTransformation(const SpatialReference& from, const SpatialReference& to);

}  // namespace zandrel
