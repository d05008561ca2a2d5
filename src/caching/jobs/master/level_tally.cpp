#include "caching/jobs/master/level_tally.h"

#include "platform/tiles/status/status_records.h"

namespace zandrel {

void LevelTally::CountEnded(int level, bool failed) {
  Count& count = levels_[level];
  --count.in_flight;
  count.failed = count.failed || failed;
}

bool LevelTally::IsInProgress(int level) const {
  const auto found = levels_.find(level);
  return found != levels_.end() && found->second.in_flight > 0;
}

std::string LevelTally::Status(int level) const {
  const auto found = levels_.find(level);
  if (found != levels_.end() && found->second.failed) return CacheUtils::LevelStatus::kPartialError;
  return IsInProgress(level) ? CacheUtils::LevelStatus::kProcessing : CacheUtils::LevelStatus::kDone;
}

}  // namespace zandrel
