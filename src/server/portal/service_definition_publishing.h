#pragma once

#include "platform/framework/data/json.h"
#include "server/http/request.h"
#include "server/server_context.h"

namespace zandrel::server {

// The hosting server publishes a service definition item through its task PublishServiceDefinition, as the caller; the
// answer waits for the job's end.
HRESULT Publish(ServerContext& server, const JsonObject& item, const Request& request, Response& response);

}  // namespace zandrel::server
