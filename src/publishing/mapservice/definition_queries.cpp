#include "platform/com/error_info.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/map_document.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

// A layer's definition query is checked against the layer's data before the service is made, so that a query which
// cannot be used refuses the publish instead of failing every query and identify of the service.
namespace zandrel {
namespace {

// The data of the layer whose rows meet its definition query can be read: the query is written and run for one row.
HRESULT CheckDefinitionQuery(DataSources& sources, const Layer& layer) {
  TablePtr table;
  // Data that cannot be opened are not this check's to report: the service says so for the layer.
  if (FAILED(sources.OpenTable(layer.data, table))) {
    ClearErrorInfo();
    return S_OK;
  }
  Cursor cursor;
  Row row;
  HRESULT hr = table->Search({.where = layer.definition_query}, cursor);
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

HRESULT SDMapServicePublisher::CheckDefinitionQueries() const {
  FileSystemPath msd;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(msd.WithExtension(".msd"), document));
  DataSources sources;
  for (const Map& map : document.maps) {
    RETURN_IF_FAILED(CheckLayers(sources, map.layers));
    RETURN_IF_FAILED(CheckLayers(sources, map.tables));
  }
  return S_OK;
}

}  // namespace zandrel
