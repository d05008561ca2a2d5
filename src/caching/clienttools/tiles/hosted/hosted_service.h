#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "caching/jobs/client/input_service.h"
#include "platform/mapping/document/map_document.h"

// A tile service that an online portal hosts. Its owner has no access to caching services, and asks the service itself.
namespace zandrel::TileManagement {

inline bool IsHostedTileService(const InputService& service) { return !service.from_input_value && !service.is_portal; }

struct HostedService {
  ServerConnection server;
  std::string admin_url;
};

// What the service's administrative resource says.
struct HostedState {
  std::string url;  // Of its description.
  ScaleRange scales;
  JsonArray level_counts;
};

// Each of these marks the tool's first parameter when it fails. An empty `portal_url` is the active portal.
HRESULT OpenHostedService(const InputService& service, std::string_view portal_url, IGPMessages& messages,
                          HostedService& hosted);
// Fails for a service that is stopped.
HRESULT ReadHostedState(const JsonObject& resource, IGPMessages& messages, HostedState& state);
// The levels of the service's description whose scales are in range. One without a resolution has 0.
HRESULT ReadHostedLevels(const JsonObject& description, const ScaleRange& range, IGPMessages& messages,
                         std::vector<LODInfo>& levels);

HRESULT RefuseHostedService(HRESULT hr, IGPMessages& messages);

}  // namespace zandrel::TileManagement
