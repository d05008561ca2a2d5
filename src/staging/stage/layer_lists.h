#pragma once

#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel::staging {

// Keeps of a map only the layers and tables that a draft lists by ID, separated by commas ("0,2"): `layers` for the
// layers, `tables` for the tables. An empty list keeps all. A listed group keeps all in it, and a listed layer keeps
// the groups around it. An ID that names nothing of its kind is E_INVALIDARG, so that a mistyped list drops nothing.
// S_FALSE when nothing was dropped.
HRESULT KeepListedLayers(Map& map, std::string_view layers, std::string_view tables);

// Readies a map for a portal's hosting server, which serves its layers as a feature service: raster layers are
// dropped, at any depth, and so are the groups that held nothing else. True when anything was dropped.
bool PrepareForHostedFeatureService(Map& map);

// A cached map is drawn in the spatial reference of its tiles when they are in Web Mercator or WGS 1984: the map takes
// it, and its extents are projected into it. False, and nothing changes, for a tiling scheme in another system.
bool UseTilingSpatialReference(Map& map, const SpatialReference& tiling);

// A scene on the globe is drawn in geographic coordinates: one in another system takes WGS 1984 (4326), and its
// extents are projected into it. One in WGS 1984 or CGCS 2000 (4490), and any other map, stays as it is: false.
bool UseGeographicSpatialReference(Map& map);

// Marks in a manifest's properties which provider serves the features of a map: "ZDS", or "Corvane" when a layer
// holds multipatches; and "hasMultipatches" when it has layers and all of them do. Tables alone are no multipatches.
void SetServiceProvider(const Map& map, PropertySet& properties);

}  // namespace zandrel::staging
