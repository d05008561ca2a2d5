#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapping/layout/print_map.h"

namespace zandrel {

// The view of a layout's map frame at a resolution: the web map's extent, or the extent that its scale gives about the
// extent's centre, fitted to the frame.
HRESULT LayoutMapView(const PageLayout& layout, const LayoutOptions& options, const SpatialReference& reference,
                      double dpi, MapView& view);

// Prints a page: white paper, the web map in the map frame, and the layout's title, texts, legend, scale bar and north
// arrow, whose texts stay text in vector formats. The exporter's file name is set; its resolution and size are set
// here, the size to the page at the resolution.
HRESULT ExportLayout(ServiceTransport& transport, const PrintDocument& document, const LayoutOptions& options,
                     double dpi, Exporter& exporter, ITrackCancel* cancel, std::vector<std::string>& errors);

// A scale bar's label for a length in a unit of the web map's scale bar options ("METERS", "KILOMETERS", "FEET",
// "MILES"; any other is metres): "500 m", "2.5 km", "0.5 mi". No exponent is written, and a length of 1,000 m or more
// is given in kilometres.
std::string ScaleBarLength(double length, std::string_view unit);

// The page's size in pixels at a resolution.
void PagePixels(const PageLayout& layout, double dpi, int& width, int& height);

}  // namespace zandrel
