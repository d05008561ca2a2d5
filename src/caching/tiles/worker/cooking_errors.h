#pragma once

#include <string>
#include <vector>

#include "platform/cooking/cook_request.h"

namespace zandrel {

// One line for each error, joined by "§", in the form that the master picks out of a job's messages:
// "TilesWorker: Drawing failure, layer = Roads, error string = ...".
std::string FormatCookingErrors(const std::vector<CookingError>& errors);

}  // namespace zandrel
