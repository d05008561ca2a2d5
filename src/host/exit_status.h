#pragma once

#include <string_view>

namespace zandrel {

enum class ExitStatus { kSuccess = 0, kFailed = 1, kBadUsage = 2, kCancelled = 130 };

// Unlike `fmt::print` it never throws: a run must go on when nobody can hear of it.
void WriteToStderr(std::string_view text);

// Says on stderr why the program stops.
ExitStatus Stop(ExitStatus status, std::string_view reason);

}  // namespace zandrel
