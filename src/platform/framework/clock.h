#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every wait and every reading of the time goes through here.
namespace zandrel {

using Duration = std::chrono::milliseconds;

// Tests put their own clock in place of the system's.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t UtcMilliseconds() = 0;
  virtual double SteadySeconds() = 0;
  virtual void Sleep(Duration duration) = 0;

  // Null brings the system's clock back.
  static void Replace(Clock* clock);
};

// Milliseconds since 1970-01-01 UTC.
int64_t UtcNow();
// Seconds since some fixed moment; never goes back.
double SteadyNow();

// Waits for `duration` times the environment variable ZANDREL_TIME_SCALE (default 1).
void Sleep(Duration duration);
// What `Sleep` would wait, for the time-out of a condition variable.
Duration ScaledWait(Duration duration);

// Formats milliseconds since 1970 as UTC, with the conversions of strftime.
std::string FormatUtc(int64_t milliseconds, const char* format = "%Y-%m-%d %H:%M:%S");

class Stopwatch {
 public:
  double ElapsedSeconds() const { return SteadyNow() - start_; }

 private:
  double start_ = SteadyNow();
};

}  // namespace zandrel
