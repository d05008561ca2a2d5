#pragma once

#include <map>
#include <string>

namespace zandrel {

// Keeps count of each level's jobs in flight, from which the level's word in the status tables follows.
class LevelTally {
 public:
  // True when no other job of the level is in flight, so that the level has to be marked as in progress.
  bool CountSubmitted(int level) { return ++levels_[level].in_flight == 1; }
  void CountEnded(int level, bool failed);

  bool HasHadJobs(int level) const { return levels_.contains(level); }
  bool IsInProgress(int level) const;
  // "PARTIALERROR" once a job of the level has failed; otherwise "PROCESSING" or "DONE".
  std::string Status(int level) const;

 private:
  struct Count {
    int in_flight = 0;
    bool failed = false;
  };

  std::map<int, Count> levels_;
};

}  // namespace zandrel
