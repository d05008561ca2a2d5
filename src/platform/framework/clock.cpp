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
  double SteadySeconds() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void Sleep(Duration duration) override { std::this_thread::sleep_for(ScaledWait(duration)); }
};

constinit SystemClock system_clock;
constinit std::atomic<Clock*> current_clock = &system_clock;

}  // namespace

void Clock::Replace(Clock* clock) { current_clock = clock ? clock : &system_clock; }

int64_t UtcNow() { return current_clock.load()->UtcMilliseconds(); }

double SteadyNow() { return current_clock.load()->SteadySeconds(); }

void Sleep(Duration duration) { current_clock.load()->Sleep(duration); }

Duration ScaledWait(Duration duration) {
  const double scale = ParseDouble(GetEnvironmentVariable("ZANDREL_TIME_SCALE").value_or("")).value_or(1);
  return scale > 0 ? Duration(std::llround(std::ceil(static_cast<double>(duration.count()) * scale))) : duration;
}

std::string FormatUtc(int64_t milliseconds, const char* format) {
  const time_t seconds = std::chrono::floor<std::chrono::seconds>(Duration(milliseconds)).count();
  tm fields{};
  if (!gmtime_r(&seconds, &fields)) return {};
  char buffer[128];
  return {buffer, strftime(buffer, sizeof buffer, format, &fields)};
}

std::optional<int64_t> ParseUtc(std::string_view text) {
  std::string plain = Trim(text);
  if (plain.ends_with('Z')) plain.pop_back();
  double fraction = 0;
  if (const size_t dot = plain.find('.'); dot != std::string::npos) {
    fraction = ParseDouble(plain.substr(dot)).value_or(-1);
    if (fraction < 0 || fraction >= 1) return std::nullopt;
    plain.resize(dot);
  }
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"}) {
    tm fields{};
    const char* rest = strptime(plain.c_str(), format, &fields);
    if (!rest || *rest != '\0') continue;
    const int day = fields.tm_mday;
    const int64_t seconds = timegm(&fields);
    if (fields.tm_mday != day) return std::nullopt;  // February 30 and its like.
    return seconds * 1000 + std::llround(fraction * 1000);
  }
  return std::nullopt;
}

}  // namespace zandrel
