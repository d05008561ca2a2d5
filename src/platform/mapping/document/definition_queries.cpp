/*
 * Tries out definition queries by running each against its layer's own data and fetching one row.
 * The walk goes through the maps in order, each group before its members and layers before tables,
 * and stops at the first query that fails. One DataSources serves the whole walk, so layers of the
 * same workspace share its connection.
 */
#include "platform/mapping/document/definition_queries.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/data_connection.h"

namespace zandrel {
namespace {

// The data of the layer whose rows meet its definition query can be read: the query is written and run for one row.
HRESULT CheckDefinitionQuery(DataSources& sources, const Layer& layer) {
  TablePtr table;
  if (FAILED(sources.OpenTable(layer.data, table))) {
    ClearErrorInfo();
    return S_OK;
  }
  Cursor cursor;
  Row row;
  HRESULT hr = table->Search({.where = layer.definition_query}, cursor);
  // A search that succeeds is not proof enough: a database may report an error only when the first
  // row is fetched.
  if (SUCCEEDED(hr)) hr = cursor.Next(row);
  if (SUCCEEDED(hr)) return S_OK;
  const std::string reason = GetErrorDescription();
  return Fail(E_INVALIDARG, "The definition query of the layer '{}' cannot be used: {}", layer.name, reason);
}

HRESULT CheckLayers(DataSources& sources, const std::vector<Layer>& layers) {
  for (const Layer& layer : layers) {
    if (!layer.definition_query.empty()) RETURN_IF_FAILED(CheckDefinitionQuery(sources, layer));
    RETURN_IF_FAILED(CheckLayers(sources, layer.layers));
  }
  return S_OK;
}

}  // namespace

HRESULT CheckDefinitionQueries(const MapDocument& document) {
  DataSources sources;
  for (const Map& map : document.maps) {
    RETURN_IF_FAILED(CheckLayers(sources, map.layers));
    RETURN_IF_FAILED(CheckLayers(sources, map.tables));
  }
  return S_OK;
}

}  // namespace zandrel
