#pragma once

#include <string_view>

// How the lines begin that a worker writes for its master to find.
namespace zandrel::WorkerMessage {

// An error that says why the tiles could not be made.
inline constexpr std::string_view kCookingError = "TilesWorker: ";

}  // namespace zandrel::WorkerMessage
