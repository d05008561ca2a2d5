#pragma once

#include <string_view>

#include "platform/framework/text/url_guard.h"

namespace zandrel::PortalUtils {

// The guard of every URL that the server fetches on a caller's behalf; the raster layer applies it too.
inline HRESULT CheckUrlHostAllowed(std::string_view url) { return zandrel::CheckUrlHostAllowed(url); }

}  // namespace zandrel::PortalUtils
