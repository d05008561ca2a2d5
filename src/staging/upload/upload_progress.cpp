/*
 * Drives the progressor that a cancel tracker may offer, and passes on the tracker's answer
 * whether to continue, so each step is also a check for a cancel.
 */
#include "staging/upload/upload_progress.h"

#include "platform/framework/clock.h"

namespace zandrel::upload {
namespace {

constexpr Duration kCompletedPause{750};

}  // namespace

UploadProgress::UploadProgress(ITrackCancel* cancel) : cancel_(cancel), progressor_(QueryAs<IStepProgressor>(cancel)) {
  if (progressor_) progressor_->Show(0, kSteps);
}

bool UploadProgress::StepProgress(std::string_view message, std::string_view /*detail*/, bool no_step) {
  if (!cancel_) return true;
  if (progressor_) {
    if (!message.empty()) progressor_->SetMessage(message);
    if (!no_step) {
      // With seven steps, position 5 moves to 6, and 6 goes back to 1 because 7 is kept for
      // CompleteProgress.
      position_ = position_ + 1 >= kSteps ? 1 : position_ + 1;
      progressor_->SetPosition(position_);
    }
  }
  return cancel_->Continue();
}

void UploadProgress::CompleteProgress() {
  if (!progressor_) return;
  position_ = kSteps;
  progressor_->SetPosition(position_);
  Sleep(kCompletedPause);
}

void UploadProgress::SetProgressorSwitch(bool /*on*/) {}

}  // namespace zandrel::upload
