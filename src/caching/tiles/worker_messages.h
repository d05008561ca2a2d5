#pragma once

#include <string_view>

// How the lines begin that a worker writes for its master to find.
namespace zandrel::WorkerMessage {

// An error that says why the tiles could not be made.
inline constexpr std::string_view kCookingError = "TilesWorker: ";
// By how many tiles a cloud cache has grown, which the master cannot count there. The number follows.
inline constexpr std::string_view kTileChange = "Change in stored tiles: ";

}  // namespace zandrel::WorkerMessage
