#pragma once

#include "featureservices/exporters/selection/export_table.h"
#include "platform/framework/data/json.h"

// What a layer of a view holds back, read from the layer's administrative description.
namespace zandrel {

// Whether the layer's "type" is one that has shapes.
bool IsFeatureLayer(const JsonObject& layer);

// The null shape when the layer has no spatial filter.
HRESULT GetViewLayerSpatialFilter(const JsonObject& layer, Geometry& geometry, SpatialRelation& relation);

// By the names that the fields have in `table`. Empty when every field is visible.
HRESULT GetVisibleFieldNames(const JsonObject& layer, const Table& table, PortalUtils::CaselessSet& names);

}  // namespace zandrel
