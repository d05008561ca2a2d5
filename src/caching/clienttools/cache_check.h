#pragma once

#include "caching/jobs/client/input_service.h"

namespace zandrel {

// `RequireCache`, with an error of its own for a service that does not tell whether it has one.
HRESULT CheckServiceHasCache(const RemoteService& running, IGPMessages& messages);

}  // namespace zandrel
