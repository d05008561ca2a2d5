#pragma once

#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {

// The description of a scene service over the feature layers of the document's first map, as a scene service
// definition holds it in "servicedescriptions/sceneserver/sceneserver.json": {"serviceName", "name",
// "serviceVersion", "layers"}, each layer {"id", "name", "href", "layerType", "geometryType", "spatialReference"}, in
// map order and with the ids counted from 0. Points are "Point" layers and the other shapes "3DObject". A document
// without a feature layer, or a layer whose data cannot be opened, fails.
HRESULT DescribeSceneService(const MapDocument& document, std::string_view service_name, JsonObject& description);

}  // namespace zandrel
