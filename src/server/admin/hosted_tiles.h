#pragma once

#include "server/services/service.h"

// A hosted tile service manages its own tiles: its owner asks it, and it runs the server's cache job.
namespace zandrel::server {

struct ServerContext;

inline bool IsHostedTileService(const Service& service) { return service.IsHosted() && service.IsMapOrImage(); }

// Adds "status", "url", "minScale", "maxScale" and "lodInfos". What cannot be read is left out.
void AddHostedTileStatus(ServerContext& server, const Service& service, JsonObject& answer);

}  // namespace zandrel::server
