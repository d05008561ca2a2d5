#pragma once

#include <string_view>

// The marks that jobs leave on the services that they change, until their ends are settled.
namespace zandrel::server {

// A service that a job created, which the job has not ended since.
inline constexpr std::string_view kServiceInMaking = "service in making";
// A service that a job stopped to change it, and has not started again.
inline constexpr std::string_view kServiceStoppedForJob = "service stopped for a job";

}  // namespace zandrel::server
