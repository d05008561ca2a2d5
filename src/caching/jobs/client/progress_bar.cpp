#include "caching/jobs/client/progress_bar.h"

#include <algorithm>
#include <charconv>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kFinished = "Finished:: ";
constexpr std::string_view kTimeRemaining = "Time Remaining";

const std::string* LastWith(const std::vector<JobMessage>& messages, std::string_view part) {
  const auto found = std::find_if(messages.rbegin(), messages.rend(),
                                  [&](const JobMessage& message) { return Contains(message.description, part); });
  return found == messages.rend() ? nullptr : &found->description;
}

// 0 when the text does not begin with a number.
int LeadingInteger(std::string_view text) {
  const std::string digits = Trim(text, " +");
  int number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

}  // namespace

ProgressBar::ProgressBar(ITrackCancel* cancel) {
  if (cancel) progressor_ = QueryAs<IStepProgressor>(cancel);
  if (progressor_) progressor_->Show(0, 100);
  SetPercent(0);
}

void ProgressBar::SetPercent(int percent) {
  if (progressor_) progressor_->SetPosition(percent);
}

void ProgressBar::ShowPercentOf(const std::vector<JobMessage>& messages) {
  if (const std::string* line = LastWith(messages, kFinished)) {
    SetPercent(LeadingInteger(line->substr(line->find(kFinished) + kFinished.size())));
  }
}

void ProgressBar::ShowRemainingTimeOf(const std::vector<JobMessage>& messages) {
  if (const std::string* line = LastWith(messages, kTimeRemaining); line && progressor_) progressor_->SetMessage(*line);
}

}  // namespace zandrel
