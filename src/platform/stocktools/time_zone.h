#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// The rules of one zone of the system's time zone database. Times count milliseconds since 1970: on the zone's clock,
// or in UTC.
class TimeZone {
 public:
  enum class DaylightSaving { kObserved, kIgnored };

  // "Europe/Oslo", "UTC", or a descriptive name such as "Pacific Standard Time", in which "_" may stand for a blank.
  static HRESULT Find(std::string_view name, TimeZone& zone);

  // A clock time that occurs twice, or not at all, is read with the offset from before the change.
  int64_t ToUtc(int64_t clock_time, DaylightSaving daylight_saving) const;
  int64_t FromUtc(int64_t utc) const;

 private:
  struct Rules;
  std::shared_ptr<const Rules> rules_;
};

}  // namespace zandrel
