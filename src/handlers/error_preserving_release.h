#pragma once

#include "platform/geodatabase/table.h"

namespace zandrel {

// Deletes a temporary dataset on a way out that is already failing: the thread's error information stays that of the
// failure, whatever the deletion does. The pointer is released in any case.
void ErrorPreservingRelease(TablePtr& dataset);

}  // namespace zandrel
