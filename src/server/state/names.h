#pragma once

#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel::server {

// E_INVALIDARG unless `name` can stand in a path and a URL: letters, digits, "_", "-" and what `also_allowed` holds,
// at most 120 characters. `what` is "service", "user" and so on.
HRESULT CheckName(std::string_view what, std::string_view name, std::string_view also_allowed = {});

}  // namespace zandrel::server
