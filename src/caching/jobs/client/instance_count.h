#pragma once

#include "caching/jobs/client/input_service.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"

// The parameter "num_of_caching_service_instances", at `index` of a tool's values. The operations fail only when the
// server's statistics cannot be read. A connection that is not open has no instances.
namespace zandrel {

// The count that asks for as many instances as there are.
inline constexpr int kEveryInstance = -1;

// Unless the user has set the count, it becomes the most that the caching service allows, if that is any.
HRESULT ProposeInstanceCount(IArray& values, int index, const ServerConnection& server);
// The same, but a service that was reached through a portal gets `kEveryInstance`.
HRESULT ProposeInstanceCount(IArray& values, int index, const InputService& service);

struct InstanceFloor {
  int least = 1;  // A count that the user has set, from 0 up to below this, is refused.
  int told = 1;   // The least count as the error names it.
};

// Marks a count below the floor as an error and one above the server's maximum with a warning. When the caching service
// cannot be used, the count becomes 0 and is an error. Without an open connection only the floor applies.
HRESULT CheckInstanceCount(IArray& values, int index, const ServerConnection& server, IGPMessages& messages,
                           InstanceFloor floor = {});

}  // namespace zandrel
