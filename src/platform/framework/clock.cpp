/*
 * Sends the free time functions through one atomic pointer, which names either the system's clock
 * or a replacement. Scaling happens inside the system clock's own wait, so a replacement receives
 * the duration unscaled.
 */
#include "platform/framework/clock.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t UtcMilliseconds() override {
    return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  Duration SteadyTime() override {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void Sleep(Duration duration) override { std::this_thread::sleep_for(ScaledWait(duration)); }
};

constinit SystemClock system_clock;
constinit std::atomic<Clock*> current_clock = &system_clock;

}  // namespace

// Only the pointer is stored, so a replacement must outlive every call made through it.
void Clock::Replace(Clock* clock) { current_clock = clock ? clock : &system_clock; }

int64_t UtcNow() { return current_clock.load()->UtcMilliseconds(); }

Duration SteadyNow() { return current_clock.load()->SteadyTime(); }

void Sleep(Duration duration) { current_clock.load()->Sleep(duration); }

Duration ScaledWait(Duration duration) {
  const double scale = ParseDouble(GetEnvironmentVariable("ZANDREL_TIME_SCALE").value_or("")).value_or(1);
  // Rounding up keeps a short wait from vanishing: 5 ms at 0.1 is 0.5, which becomes 1 ms. A scale
  // of zero or less leaves the duration as it is.
  return scale > 0 ? Duration(std::llround(std::ceil(static_cast<double>(duration.count()) * scale))) : duration;
}

std::string FormatUtc(int64_t milliseconds, const char* format) {
  // Floor, not truncation, so that -1 ms falls in the last second of 1969.
  const time_t seconds = std::chrono::floor<std::chrono::seconds>(Duration(milliseconds)).count();
  tm fields{};
  if (!gmtime_r(&seconds, &fields)) return {};
  char buffer[128];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
  return {buffer, strftime(buffer, sizeof buffer, format, &fields)};
}

}  // namespace zandrel
