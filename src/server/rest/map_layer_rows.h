#pragma once

#include "platform/framework/data/json.h"
#include "server/rest/layer_query.h"
#include "server/rest/map_description.h"
#include "server/services/service.h"

// The map of a map or image service, and the rows of its layers as it shows them.
namespace zandrel::server {

HRESULT LoadMap(const Service& service, MapDescription& map);
// The rows of a map service's layer or table that meet the query and the layer's own, as the layer shows them.
HRESULT QueryMapLayer(const Service& service, const LayerInfo& layer, const LayerQuery& query, JsonObject& answer);

}  // namespace zandrel::server
