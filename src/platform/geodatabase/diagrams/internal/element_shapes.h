#pragma once

#include <optional>

#include "platform/com/hresult.h"
#include "platform/geodatabase/diagrams/network_diagram.h"

// The shapes of a diagram's elements: where a junction stands, and what the network's feature is now.
namespace zandrel {

std::optional<Point> PointOf(const Geometry& geometry);

// The shape of the feature that an element shows; null when it is gone.
HRESULT ReadNetworkShape(Workspace& workspace, const DiagramElement& element, Geometry& shape);

}  // namespace zandrel
