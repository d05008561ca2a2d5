#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every wait and every reading of the time goes through here. A span of time is a `Duration`, whatever its source; a
// moment in UTC is milliseconds since 1970, as the stored formats keep it.
namespace zandrel {

using Duration = std::chrono::milliseconds;

// Tests put their own clock in place of the system's.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t UtcMilliseconds() = 0;
  virtual Duration SteadyTime() = 0;
  virtual void Sleep(Duration duration) = 0;

  // Null brings the system's clock back.
  static void Replace(Clock* clock);
};

// Milliseconds since 1970-01-01 UTC.
int64_t UtcNow();
// The time since some fixed moment; never goes back.
Duration SteadyNow();

// Waits for `duration` times the environment variable ZANDREL_TIME_SCALE (default 1).
void Sleep(Duration duration);
// What `Sleep` would wait, for the time-out of a condition variable.
Duration ScaledWait(Duration duration);

// In seconds, for a message or a log.
inline double ToSeconds(Duration duration) { return static_cast<double>(duration.count()) / 1000; }

// Formats milliseconds since 1970 as UTC, with the conversions of strftime.
std::string FormatUtc(int64_t milliseconds, const char* format = "%Y-%m-%d %H:%M:%S");

class Stopwatch {
 public:
  Duration Elapsed() const { return SteadyNow() - start_; }

 private:
  Duration start_ = SteadyNow();
};

}  // namespace zandrel
