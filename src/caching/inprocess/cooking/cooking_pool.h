#pragma once

#include <functional>
#include <string>
#include <vector>

#include "caching/inprocess/live_map_service.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// What every worker of a run does. The two functions are called on the workers' threads, at the same time.
struct CookingPlan {
  std::string host;
  std::string service;
  std::string data_frame;
  std::vector<std::string> layers;  // In the order of cooking. "_alllayers" stands for the whole map.
  bool antialiasing = false;
  int thread_count = 0;
  // After so many tiles a worker hands the rest to a new thread, which loads the service anew. 0: no limit.
  int64_t tile_limit = 0;
  std::function<HRESULT(MapCooker& cooker, const Map& map)> set_up;  // May be empty.
  std::function<HRESULT(MapCooker& cooker, const std::string& layer, ITrackCancel* cancel)> cook;
};

enum class PoolOutcome { kAllFinished, kSomeFailed, kAllFailed };

// Cooks on `thread_count` threads, which share the work, and returns when all have ended. A worker's failure is logged
// and counts in `outcome`, and a warning tells the first one's reason. The call itself fails when a thread cannot be
// made, and with E_ABORT and a message when it is cancelled.
HRESULT RunCookingPool(const CookingPlan& plan, ITrackCancel* cancel, IGPMessages& messages, PoolOutcome& outcome);

// Adds the error for an outcome with failed workers.
void ReportFailedWorkers(PoolOutcome outcome, IGPMessages& messages);

// The user's setting "TileCount".
int64_t ConfiguredTileLimit();

// For how many seconds a worker may hold an instance of the service while a cache is cooked.
inline constexpr int kCookingUsageTimeout = 3'000'000;

// Stores that limit in the service's configuration as it is now.
HRESULT StoreUsageTimeout(const ServerAdmin& admin, std::string_view service, int seconds);

}  // namespace zandrel
