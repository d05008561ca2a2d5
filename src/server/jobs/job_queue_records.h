#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/framework/data/json.h"

// What the job queue's files share: the kinds of record that it keeps, and what they hold.
namespace zandrel::server {

inline constexpr std::string_view kOpenJob = "open job";
inline constexpr std::string_view kEndedJob = "job";
// Kept apart from the job's record, which every status request reads.
inline constexpr std::string_view kEndedJobResults = "job's results";
// A run in a client that the server took as lost, until its client closes it: kept over a restart, since the client
// may outlive the server, and go on with its work under the next one.
inline constexpr std::string_view kLostClientRun = "client run taken as lost";
inline constexpr std::string_view kInClient = "inClient";
inline constexpr std::string_view kClientProcess = "clientProcess";
inline constexpr std::string_view kClientProcessStart = "clientProcessStart";
inline constexpr std::string_view kServerStopped = "The server stopped before the job had ended.";
inline constexpr auto kReapingInterval = std::chrono::seconds(1);

// Sets the process of a run in a client on its record; nothing when the client did not name it.
void SetClientProcess(JsonObject& record, int id, int64_t start);

}  // namespace zandrel::server
