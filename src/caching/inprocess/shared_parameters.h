#pragma once

#include <vector>

#include "caching/inprocess/cooking/cooking_pool.h"
#include "module/parameter_factory.h"

namespace zandrel {

// The list of a cooking tool: the server, the service and the data frame, then its `own`, then the two outputs, which
// stand where the tool's own list ends.
std::vector<ParameterDeclaration> CookingToolParameters(const std::vector<ParameterDeclaration>& own,
                                                        ParameterPosition out_server, ParameterPosition out_object);

// Reads those first three into `plan`.
HRESULT ReadServiceParameters(IArray& values, CookingPlan& plan);

}  // namespace zandrel
