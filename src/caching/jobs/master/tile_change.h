#pragma once

#include <cstdint>
#include <string_view>

#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"

// By how many tiles a worker job has made a cache grow. Its result counts replaced tiles too, so the worker tells this
// to its master in a message.
namespace zandrel {

void TellTileChange(int64_t tiles, IGPMessages& messages);

// 0 when the job has told none, or its messages cannot be read.
int64_t ReadTileChange(const GPServer& workers, std::string_view job_id);

}  // namespace zandrel
