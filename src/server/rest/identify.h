#pragma once

#include "server/http/request.h"
#include "server/server_context.h"
#include "server/services/service.h"

namespace zandrel::server {

// The features of a map's layers at a shape, within "tolerance" pixels of it, in the map's order of layers:
// {"results": [{"layerId", "layerName", "displayFieldName", "value", "attributes", "geometryType", "geometry"}]}.
// Shapes are in "sr", which is also that of the shape given without one, and else in the layers' own.
HRESULT Identify(ServerContext&, const Service& service, const Request& request, Response& response);

}  // namespace zandrel::server
