#pragma once

#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geometry/envelope.h"
#include "platform/geometry/geographic_transformation.h"

// Extents, scales and transformations as they go into the description of a new service.
namespace zandrel::PortalUtils {

// Makes the extent a tenth larger, after giving a side of no length 0.2 map units.
void PadExtent(Envelope& extent);

// Reads the scales of two levels from a cache's root.json. That of a level which is not there is left as it is.
HRESULT GetLodScaleFromRootJson(const JsonObject& root, int first_level, int second_level, std::string& second_scale,
                                std::string& first_scale);

HRESULT GetGeoTransformations(const std::vector<GeographicTransformation>& transformations, JsonArray& json);
std::string GeoTransformationToJson(const GeographicTransformation& transformation);

}  // namespace zandrel::PortalUtils
