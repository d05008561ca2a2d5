#pragma once

#include <vector>

#include "caching/inprocess/cooking/cooking_pool.h"
#include "module/parameter_factory.h"

namespace zandrel {

inline constexpr GUID kMultiValueControl = "{38C34610-C7F7-11D5-A693-0008C711C8C1}"_guid;

// The list of a cooking tool: the server, the service and the data frame, then its `own`, then the two outputs.
std::vector<ParameterDeclaration> CookingToolParameters(const std::vector<ParameterDeclaration>& own);

// Reads those first three into `plan`.
HRESULT ReadServiceParameters(IArray& values, CookingPlan& plan);

}  // namespace zandrel
