#pragma once

#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel::server {

inline constexpr std::string_view kSystemFolder = "System";
inline constexpr std::string_view kCachingControllers = "CachingControllers";

// Jobs wait only for others of their own lane, and a job submits jobs only to a later lane. So nothing that waits for
// a job can keep that job from running.
// The parts of spread work have a lane of their own, since they run on all the machines.
enum class Lane { kPublishing, kMasters, kWorkers, kParts, kReports };
inline constexpr size_t kLaneCount = 5;

struct SystemTask {
  std::string_view name;  // Also the name of the tool that serves it.
  std::string_view title;
  Lane lane;
};

struct SystemService {
  std::string_view name;
  Lane lane;  // The one that its statistics are about.
  bool is_synchronous;
  std::vector<SystemTask> tasks;
  // Takes jobs from any signed-in user, as whom its tools act, and shows a user only their own jobs. The others take
  // jobs from administrators only.
  bool for_users = false;

  // By name or title; case and blanks do not count.
  HRESULT FindTask(std::string_view task_name, SystemTask& task) const;
};

const std::vector<SystemService>& SystemServices();
// Null when there is no such service.
const SystemService* FindSystemService(std::string_view name);

}  // namespace zandrel::server
