#pragma once

#include <string_view>

#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel::upload {

// The host's progressor while a definition goes to a server and is published there: a step text, and a position that
// moves one step at a time and starts again at 1 where it would reach the end, which only the completion shows. Without
// a tracker, or with a tracker that offers no progressor, only the tracker's answer counts.
class UploadProgress {
 public:
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;
  // The run's step and the six of the road to a server; the position wraps after them.
  static constexpr int kSteps = 7;

  explicit UploadProgress(ITrackCancel* cancel);

  // Shows `message` when there is one and, unless `no_step`, moves one step. A detail text has a place only in a host
  // whose progressor shows one beside the step text, which none here does. False once the run has been cancelled.
  bool StepProgress(std::string_view message = {}, std::string_view detail = {}, bool no_step = false);
  // Moves to the end, and holds it a moment so that it can be seen.
  void CompleteProgress();
  // Turns the host's animation of a wait on or off, for a host whose progressor has one; none here does.
  void SetProgressorSwitch(bool on);

  int Position() const { return position_; }

 private:
  ITrackCancel* cancel_;
  ComPtr<IStepProgressor> progressor_;
  int position_ = 0;
};

}  // namespace zandrel::upload
