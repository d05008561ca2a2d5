#pragma once

#include "platform/cooking/cooker.h"

namespace zandrel {

class MapServer;

// Cooks the tiles of a map service.
class MapCooker final : public Cooker {
 public:
  // `target` is the service's cache folder, or its name in a cloud store; the cache is the folder in it that is named
  // after the map. An empty name is the default map's. The server is not needed afterwards.
  HRESULT Init(std::string_view target, std::string_view map_name, const MapServer& server);
};

}  // namespace zandrel
