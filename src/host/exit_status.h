#pragma once

#include <string_view>

namespace zandrel {

enum class ExitStatus { kSuccess = 0, kFailed = 1, kBadUsage = 2, kCancelled = 130 };

// Says on stderr why the program stops.
ExitStatus Stop(ExitStatus status, std::string_view reason);

}  // namespace zandrel
