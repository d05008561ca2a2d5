#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "server/http/request.h"

namespace zandrel::server {

// The rows of one layer or table that a REST "query" asks for.
struct LayerQuery {
  std::string where = "1=1";
  std::vector<std::string> out_fields;  // Empty means every field that the layer shows.
  bool return_geometry = true;
  int64_t offset = 0;
  std::optional<int64_t> record_count;  // The caller's page size; the layer's limit caps it.
  Geometry geometry;                    // The null shape filters nothing.
  SpatialRelation relation = SpatialRelation::kIntersects;
  SpatialReference out_sr;  // Unknown leaves shapes in the table's.
  bool count_only = false;
  bool extent_only = false;
  std::vector<SortKey> order_by;  // Before the object IDs, which order what these leave equal.

  // "where", "outFields", "returnGeometry", "resultOffset", "resultRecordCount", "geometry" (a JSON shape, or
  // "xmin,ymin,xmax,ymax"), "inSR" (the shape's reference when it names none), "spatialRel", "outSR",
  // "returnCountOnly", "returnExtentOnly", "orderByFields" (names, each with ASC or DESC after it) and "f" ("json" or
  // "pjson"). A number, a flag, a shape, a reference, a format
  // or a where clause that cannot be read is E_INVALIDARG, with the reason (`CheckWhereClause`).
  static HRESULT Read(const Request& request, LayerQuery& query);
};

// A reference given as a WKID or in its JSON form; an empty parameter leaves `reference` unknown.
HRESULT ReadSpatialReference(const Request& request, std::string_view name, SpatialReference& reference);

struct LayerRows {
  const std::string* definition_query = nullptr;  // The layer's own filter, which every answer meets.
  std::vector<std::string> hidden_fields;         // Those that the layer does not show.
  int64_t max_record_count = 1000;                // The most rows of one answer.
};

// {"objectIdFieldName", "geometryType", "spatialReference", "fields", "features", "exceededTransferLimit"}: the rows in
// the order of their object IDs, each with "attributes" and, when asked, "geometry". A field that the layer does not
// show, in the out fields, the where clause or the order, is E_INVALIDARG, and so is an order of a layer whose data
// cannot sort their rows. The query stops, with E_ABORT, once the thread's caller has gone (`AbandonScope`). With
// `count_only` or `extent_only` the answer is
// {"count"} or {"extent"}, or both, of every row that meets the filter, whatever the page.
HRESULT QueryRows(Table& table, const LayerRows& layer, const LayerQuery& query, JsonObject& answer);

}  // namespace zandrel::server
