#pragma once

#include "platform/com/com_object.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Counts how often it is asked, and cancels from the given ask on.
class CancelAt final : public ComObject<ITrackCancel> {
 public:
  explicit CancelAt(int at) : at_(at) {}
  bool Continue() override { return ++asked_ < at_; }
  void Cancel() override { at_ = 0; }
  int at_;
  int asked_ = 0;
};

}  // namespace zandrel
