#pragma once

#include <unistd.h>

#include <mutex>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// The user's side of a run: messages on stderr as they come, a progress bar under them when that is a terminal, and
// cancelling by Ctrl-C. A second Ctrl-C ends the program at once. There is one at a time.
class Console final : public ComObject<ITrackCancel, IStepProgressor> {
 public:
  Console();

  bool Continue() override;
  void Cancel() override;

  void Show(int minimum, int maximum) override;
  void SetPosition(int position) override;
  void SetMessage(std::string_view text) override;

  void Print(const GPMessage& message);
  void HideProgress();

 private:
  void DrawBar() const;
  void EraseBar() const;

  const bool on_terminal_ = isatty(STDERR_FILENO) != 0;
  std::mutex mutex_;
  bool showing_ = false;
  int minimum_ = 0;
  int maximum_ = 0;
  int position_ = 0;
  std::string text_;
  std::string last_line_;  // Is not repeated.
};

}  // namespace zandrel
