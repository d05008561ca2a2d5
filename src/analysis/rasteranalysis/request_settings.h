#pragma once

#include <string>
#include <vector>

#include "analysis/rasteranalysis/cost_context.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// The request's own analysis settings: "outputCellsize", "clipSetting" and "variables". A member of another form is
// ignored, but a cell size that is given and is not a positive number is E_INVALIDARG.
HRESULT ReadRequestSettings(CostContext& context, const JsonObject& parameters);

// The items of a list that a request writes as text: separated by commas, and bracketed and quoted or not, as
// `["a", "b"]` or `a, b`. Blank items are left out.
std::vector<std::string> ListItems(const std::string& text);

}  // namespace zandrel
