#pragma once

#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Keeps the server from fetching a link-local address, such as a cloud's instance metadata, on a caller's behalf.
// Sends nothing and logs nothing. A host name that cannot be resolved passes, since its download fails anyway.
HRESULT CheckUrlHostAllowed(std::string_view url);

}  // namespace zandrel
