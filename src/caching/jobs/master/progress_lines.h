#pragma once

#include <cstdint>
#include <optional>

#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// The lines "Finished:: 42 percent" and "Estimated Time Remaining: ..." of a master's job. Client tools look for these
// texts. They are added once and then rewritten in place.
class ProgressLines {
 public:
  struct Options {
    bool time_line = true;
    // What to show once more tiles are finished than were estimated. By default the percentage goes on past 100.
    std::optional<double> percent_past_estimate;
  };

  // The remaining time is reckoned from now.
  ProgressLines(IGPMessages& messages, int64_t estimated_tiles) : ProgressLines(messages, estimated_tiles, Options()) {}
  ProgressLines(IGPMessages& messages, int64_t estimated_tiles, Options options)
      : messages_(messages), estimated_tiles_(estimated_tiles), options_(options) {}

  void AddFinishedTiles(int64_t tiles) { finished_tiles_ += tiles; }
  // Counts from the beginning, for another pass over the same tiles. The start time stays.
  void Restart() { finished_tiles_ = kHeadStart; }

  int64_t FinishedTiles() const { return finished_tiles_; }
  // Finished over estimated tiles, which is above 100 when the estimate was short, unless the options hold it back. Of
  // an estimate of no tiles, 100.
  double Percent() const;

  // Adds the lines the first time, and rewrites them after that.
  void Show();
  // The same, but only when the whole number differs from the one that this operation showed last.
  void ShowIfChanged();
  // Rewrites the percentage alone, as 100 once past the estimate: what a master that holds the percentage back while
  // it works shows at the end.
  void ShowFinal();
  // Leaves the present lines as they are; the next `Show` adds new ones.
  void BeginNewLines();

 private:
  // The count starts above zero so that a remaining time can be reckoned at once.
  static constexpr int64_t kHeadStart = 1;

  bool IsPastEstimate() const { return finished_tiles_ > estimated_tiles_; }
  void Write(std::optional<int>& position, std::string text);
  void WritePercent(double percent);

  IGPMessages& messages_;
  int64_t estimated_tiles_;
  Options options_;
  int64_t finished_tiles_ = kHeadStart;
  Stopwatch stopwatch_;
  int64_t last_change_ = 0;
  std::optional<int> percent_position_;
  std::optional<int> time_position_;
};

}  // namespace zandrel
