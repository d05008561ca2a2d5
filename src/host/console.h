#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// The user's side of a run: messages on stderr as they come, and cancelling by Ctrl-C. A second Ctrl-C ends the program
// at once. There is one at a time.
//
// With `shows_progress` (stderr is a terminal, and no JSON is asked for) the tool's progressor stands on one line under
// the messages, and is rewritten as it moves: its percent once it has a range, and its step text. An informative
// message that the tool rewrites in place, as progress lines are, then moves that line too in place of being printed
// again; a "Finished:: 42 percent" there is the percent. Without it, the messages are all that is written.
class Console final : public ComObject<ITrackCancel, IStepProgressor> {
 public:
  using Writer = std::function<void(std::string_view)>;

  explicit Console(bool shows_progress, Writer write = {});

  bool Continue() override;
  void Cancel() override;

  void Show(int minimum, int maximum) override;
  void SetPosition(int position) override;
  void SetMessage(std::string_view text) override;

  // `index` is the message's place in the run's list: a place that was told before is a message rewritten in place.
  // `parameter` is the name of the parameter that the message is on, if any: "error 800 on Format: ...".
  void Print(int index, const GPMessage& message, std::string_view parameter = {});
  void HideProgress();

 private:
  bool ShowsRewrittenLine(std::string_view text);
  void DrawBar() const;
  void EraseBar() const;
  bool IsShowing() const { return shows_progress_ && (has_range_ || !text_.empty()); }

  const bool shows_progress_;
  const Writer write_;
  std::mutex mutex_;
  bool has_range_ = false;
  int minimum_ = 0;
  int maximum_ = 0;
  int position_ = 0;
  std::string text_;
  int told_ = 0;           // Places of the list told so far.
  std::string last_line_;  // Is not repeated.
};

}  // namespace zandrel
