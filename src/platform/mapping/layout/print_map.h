#pragma once

#include <string>
#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/mapping/layout/exporter.h"
#include "platform/mapping/layout/web_map_reader.h"

namespace zandrel {

// What a map frame shows: an extent, in the map's spatial reference, drawn into so many pixels at a resolution.
struct MapView {
  Envelope extent;
  int width = 0;
  int height = 0;
  double dpi = 96;
};

// The extent about `centre` that shows a map at 1:`scale` in a frame of so many pixels at `dpi`: its width on paper
// times the scale is its width on the ground, in the units of the spatial reference (degrees of a geographic one, at
// metres to the degree on the equator).
Envelope ExtentForScale(Point centre, double scale, int width, int height, double dpi,
                        const SpatialReference& reference);
// The extent grown about its centre to the frame's proportions, so that nothing of it is cut off.
Envelope FitToFrame(const Envelope& extent, int width, int height);
// Sets the extent that the view shows of `extent`, in `reference` (when that is unknown, in the extent's own): the
// extent grown to the view's proportions, or, at a `scale` above 0, the extent that the scale gives about its centre
// at the view's size and resolution.
HRESULT SetViewExtent(const Envelope& extent, double scale, const SpatialReference& reference, MapView& view);
// The scale at which a view shows its map.
double ScaleOf(const MapView& view);

// Draws the web map's visible layers, the first at the bottom, into the view's pixels, which the surface's present
// transformation and clip place. Map services draw an image of the view through their "export", image services
// through their "exportImage", and features are drawn here, as paths. A layer that fails is named in `errors`; the
// others are still drawn, and the first failure is returned.
HRESULT DrawWebMap(ServiceTransport& transport, const WebMap& map, const MapView& view, PrintSurface& surface,
                   ITrackCancel* cancel, std::vector<std::string>& errors);

}  // namespace zandrel
