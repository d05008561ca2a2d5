#include "featureservices/exporters/selection/layer_query.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/request_sql.h"
#include "portal/publishing/json_files.h"

namespace zandrel {

bool ExportsAllLayers(const JsonObject& options) { return !options["exportParameters"].Members().Has("layers"); }

HRESULT GetLayerQueriesArray(const JsonObject& options, JsonArray& queries) {
  constexpr ServerLogger kLog{"ExporterBase.GetLayerQueriesArray"};
  const std::optional<JsonObject> parameters = options["exportParameters"].AsObject();
  if (!parameters) return Fail(E_INVALIDARG, "No exportParameters found");
  PortalUtils::LogJsonObject(kLog, "options.exportParameters: {}", *parameters);
  queries = (*parameters)["layers"].Elements();
  return queries.IsEmpty() ? Fail(E_INVALIDARG, "No layers to export") : S_OK;
}

HRESULT ApplyLayerQuery(const JsonValue& query, ExportTable& entry) {
  const std::string where = query["where"].Text();
  // Which rows a clause over a hidden field selects would tell that field's values.
  std::vector<std::string> hidden_fields;
  for (const Field& field : entry.table->GetFields()) {
    if (!entry.Shows(field)) hidden_fields.push_back(field.name);
  }
  std::string combined;
  if (FAILED(CheckRequestSql(where, hidden_fields)) || FAILED(CombineWhereClauses(where, entry.where, combined))) {
    return E_INVALIDARG;
  }
  entry.where = std::move(combined);
  entry.include_geometry = query["includeGeometry"].AsBool().value_or(true);
  entry.x_column = query["xColumnName"].Text();
  entry.y_column = query["yColumnName"].Text();
  return S_OK;
}

}  // namespace zandrel
