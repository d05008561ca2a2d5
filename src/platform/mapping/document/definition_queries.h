#pragma once

#include "platform/com/hresult.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {

// Each layer's and table's definition query of the document is written and run for one row of its data: E_INVALIDARG,
// naming the layer and the reason, for the first that cannot be used. A map is checked so before a service serves it,
// which would otherwise fail every query and identify of the layer. Data that cannot be opened are not this check's
// to report: the service says so for the layer.
HRESULT CheckDefinitionQueries(const MapDocument& document);

}  // namespace zandrel
