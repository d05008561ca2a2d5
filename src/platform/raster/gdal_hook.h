#pragma once

#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// While it lives, what the raster library has to say on this thread is added to a run's messages, each text once. All
// of it counts as a warning: whether an operation has failed is for its own result to tell.
class GPGDALHookHelper {
 public:
  explicit GPGDALHookHelper(IGPMessages& messages);
  GPGDALHookHelper(const GPGDALHookHelper&) = delete;
  GPGDALHookHelper& operator=(const GPGDALHookHelper&) = delete;
  ~GPGDALHookHelper();
};

}  // namespace zandrel
