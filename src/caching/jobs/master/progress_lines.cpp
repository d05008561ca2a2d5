/*
 * Turns a count of finished tiles into a percentage and keeps it on one message line, with a
 * second line for the remaining time if the options ask for it. Each line's index is remembered
 * after it is added, so later calls replace its text until `BeginNewLines` forgets both.
 */
#include "caching/jobs/master/progress_lines.h"

#include "platform/tiles/scheme/estimates.h"
#include "resources/string_table.h"

namespace zandrel {

double ProgressLines::Percent() const {
  // Tested before the empty estimate: with 0 tiles estimated, the head start of 1 is already past
  // it, so a set option wins over 100.
  if (IsPastEstimate() && options_.percent_past_estimate) return *options_.percent_past_estimate;
  if (estimated_tiles_ <= 0) return 100;
  return static_cast<double>(finished_tiles_) / static_cast<double>(estimated_tiles_) * 100;
}

void ProgressLines::Show() {
  const double percent = Percent();
  WritePercent(percent);
  if (!options_.time_line) return;
  const std::string remaining = CacheUtils::GetExpectedTimeStr(stopwatch_.Elapsed(), percent);
  Write(time_position_, FormatString(StringId::kEstimatedTimeRemaining, remaining));
}

void ProgressLines::ShowIfChanged() {
  // Cut, not rounded: 41.2 and 41.9 are both 41 and cause one update.
  const auto whole = static_cast<int64_t>(Percent());
  if (whole == last_change_) return;
  last_change_ = whole;
  Show();
}

void ProgressLines::ShowFinal() { WritePercent(IsPastEstimate() ? 100 : Percent()); }

void ProgressLines::BeginNewLines() {
  percent_position_.reset();
  time_position_.reset();
}

void ProgressLines::Write(std::optional<int>& position, std::string text) {
  if (position) {
    messages_.Replace(*position, std::move(text));
  } else {
    // Taken before the message is added, when the count equals the index it will get.
    position = messages_.Count();
    messages_.AddMessage(std::move(text));
  }
}

void ProgressLines::WritePercent(double percent) {
  Write(percent_position_, fmt::format("Finished:: {} percent", static_cast<int64_t>(percent)));
}

}  // namespace zandrel
