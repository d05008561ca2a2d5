#include "platform/mapping/document/definition_queries.h"

#include "platform/mapping/document/map_document.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

namespace zandrel {

// A layer's definition query is checked against the layer's data before the service is made, so that a query which
// cannot be used refuses the publish instead of failing every query and identify of the service.
HRESULT SDMapServicePublisher::CheckDefinitionQueries() const {
  FileSystemPath msd;
  RETURN_IF_FAILED(GetExtractedMsdPath(msd));
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(msd.WithExtension(".msd"), document));
  return zandrel::CheckDefinitionQueries(document);
}

}  // namespace zandrel
