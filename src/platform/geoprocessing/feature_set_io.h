#pragma once

#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// {"features": [{"attributes": {"OID"}, "geometry"}]}, each geometry with its own spatial reference.
JsonObject ToJson(const FeatureSet& set);

// Reads that JSON, or the path of a GeoJSON file, a shapefile or "<database>/<feature class>". One without features is
// E_INVALIDARG: to a tool it would mean no limit at all, which is hardly what was meant.
HRESULT ReadFeatureSet(const std::string& text, FeatureSet& set);

}  // namespace zandrel
