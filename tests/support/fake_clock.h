#pragma once

#include <atomic>

#include "platform/framework/clock.h"

namespace zandrel {

// While it lives, time stands still except that each `Sleep` moves it on at once.
class FakeClock : public Clock {
 public:
  static constexpr int64_t kStart = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC

  FakeClock() { Replace(this); }
  ~FakeClock() override { Replace(nullptr); }

  int64_t UtcMilliseconds() override { return kStart + elapsed_; }
  Duration SteadyTime() override { return Duration(elapsed_); }
  void Sleep(Duration duration) override { elapsed_ += duration.count(); }

  Duration Elapsed() const { return Duration(elapsed_); }

 private:
  std::atomic<int64_t> elapsed_ = 0;
};

}  // namespace zandrel
