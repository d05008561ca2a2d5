#pragma once

#include <string>
#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

struct CacheCreationRequest {
  // "<name>[:<type>[:<view>]]". A map service unless the type says otherwise; a view is a folder within its cache's.
  std::string service_url;
  std::string out_folder;  // See `NewCacheLocation::ChooseDirectory`.
  // Without the spatial reference, the levels and the extent, which follow from the service and the scales.
  CacheInfo cache;
  std::vector<double> scales;
};

// Writes the cache's configuration and status tables, and only then points the service at them. A server that is not
// containerised stops the service for that; it stays stopped if its configuration cannot be updated.
HRESULT CreateServiceCache(const CacheCreationRequest& request, IGPMessages& messages);

bool IsLercFormat(std::string_view tile_format);

}  // namespace zandrel
