#pragma once

#include <vector>

#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// The host's progress bar, shown from 0 to 100 as soon as this is made. Without a tracker that offers one, nothing has
// any effect.
class ProgressBar {
 public:
  explicit ProgressBar(ITrackCancel* cancel);

  void SetPercent(int percent);
  // From the last of a job's lines "Finished:: 42 percent", if it has any.
  void ShowPercentOf(const std::vector<JobMessage>& messages);
  // The last of a job's lines about the remaining time, if it has any.
  void ShowRemainingTimeOf(const std::vector<JobMessage>& messages);

 private:
  ComPtr<IStepProgressor> progressor_;
};

}  // namespace zandrel
