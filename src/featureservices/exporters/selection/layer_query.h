#pragma once

#include "featureservices/exporters/selection/export_table.h"
#include "platform/framework/data/json.h"

// The layers that an export request asks for, in the options' "exportParameters".
namespace zandrel {

// Whether the request names no layers, and so means them all.
bool ExportsAllLayers(const JsonObject& options);

// Never empty. Each query has "id", and may have "where", "includeGeometry", "xColumnName" and "yColumnName".
HRESULT GetLayerQueriesArray(const JsonObject& options, JsonArray& queries);

// Narrows `entry`, whose `where` is the layer's own filter, to what the query asks for. E_INVALIDARG for a "where" that
// could reach other rows or the fields that the entry hides: see `CheckRequestSql`. The entry's table and visible
// fields must be known.
HRESULT ApplyLayerQuery(const JsonValue& query, ExportTable& entry);

}  // namespace zandrel
