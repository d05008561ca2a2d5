#include "server/rest/map_layer_rows.h"

#include <algorithm>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "server/services/published_services.h"

namespace zandrel::server {

HRESULT LoadMap(const Service& service, MapDescription& map) {
  if (!service.IsMapOrImage()) return Fail(E_FILENOTFOUND, "There is no such resource.");
  // A service that serves only its cache has no map: no layers, tables or legend.
  return service.IsCacheOnly() ? S_OK : map.Load(service);
}

HRESULT QueryMapLayer(const Service& service, const LayerInfo& layer, const LayerQuery& query, JsonObject& answer) {
  DataSources sources;
  TablePtr table;
  RETURN_IF_FAILED(sources.OpenTable(layer.data, table));
  LayerRows rows{.definition_query = &layer.definition_query};
  // A layer that lists its fields shows only the visible ones.
  if (!layer.fields.empty()) {
    for (const Field& field : table->GetFields()) {
      const bool shown = std::ranges::any_of(layer.fields, [&](const FieldDescription& description) {
        return description.visible && EqualsNoCase(description.name, field.name);
      });
      if (!shown) rows.hidden_fields.push_back(field.name);
    }
  }
  rows.max_record_count = JsonValue(service.Property("maxRecordCount")).AsInt64().value_or(1000);
  if (rows.max_record_count <= 0) rows.max_record_count = 1000;
  return QueryRows(*table, rows, query, answer);
}

}  // namespace zandrel::server
