/*
 * Converts between clock time and UTC with the rules of a named zone. A name is first mapped to
 * the form that the zone database uses and then loaded once; the conversions look up an offset in
 * the loaded rules and add or subtract it. `Find` must succeed before a zone is used, because a
 * default-constructed one has no rules.
 */
#include "platform/stocktools/time_zone.h"

#include <cctz/time_zone.h>
#include <unicode/timezone.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = cctz::time_point<seconds>;

// Rounds down, not towards zero, so that times before 1970 fall into the right second: -1 ms
// belongs to second -1.
Instant ToInstant(int64_t time) { return Instant(std::chrono::floor<seconds>(milliseconds(time))); }

int64_t ToMilliseconds(seconds duration) { return milliseconds(duration).count(); }

// The database's name for a descriptive one; any other name is handed back.
std::string DatabaseName(std::string_view name) {
  // The status is not examined; an empty id is what marks a name that ICU does not know. "Pacific
  // Standard Time" becomes "America/Los_Angeles", while "America/New York" only has its blank
  // replaced.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(ReplaceAll(name, "_", " ")), nullptr, id, status);
  std::string found;
  return id.isEmpty() ? ReplaceAll(name, " ", "_") : id.toUTF8String(found);
}

// The zone library would open any path that it is given.
bool IsPlainZoneName(std::string_view name) {
  // A slash inside the name stays allowed, as "Europe/Oslo" needs it.
  return !name.empty() && name.front() != '/' && name.find_first_of(".:") == std::string_view::npos;
}

// The offset of the standard time that was last in force.
seconds StandardOffset(const cctz::time_zone& zone, Instant instant) {
  cctz::time_zone::civil_transition change;
  // Steps back from one change to the one before until standard time is found. The added second
  // lets a change at `instant` itself count. For July in Oslo, one step leads to the last second
  // before the change in March, whose offset is one hour. If no earlier change exists, the current
  // offset is used.
  while (zone.lookup(instant).is_dst && zone.prev_transition(instant + seconds(1), &change)) {
    instant = zone.lookup(change.to).trans - seconds(1);
  }
  return seconds(zone.lookup(instant).offset);
}

}  // namespace

struct TimeZone::Rules {
  cctz::time_zone zone;
};

HRESULT TimeZone::Find(std::string_view name, TimeZone& zone) {
  const std::string database_name = DatabaseName(name);
  Rules rules;
  if (!IsPlainZoneName(database_name) || !cctz::load_time_zone(database_name, &rules.zone)) {
    return Fail(E_INVALIDARG, "'{}' is not a time zone.", name);
  }
  // Assigned only on success, so a failed search leaves the caller's zone as it was. Copies of a
  // zone share these rules.
  zone.rules_ = std::make_shared<Rules>(rules);
  return S_OK;
}

int64_t TimeZone::ToUtc(int64_t clock_time, DaylightSaving daylight_saving) const {
  const Instant as_if_utc = ToInstant(clock_time);
  // The clock time is handled as if it were UTC, so its distance from the real instant is the
  // offset. Noon in Oslo in July is the instant 10:00 UTC, two hours apart; with daylight saving
  // ignored, one hour is subtracted and the result is 11:00 UTC.
  const Instant instant = rules_->zone.lookup(cctz::convert(as_if_utc, cctz::utc_time_zone())).pre;
  const bool observed = daylight_saving == DaylightSaving::kObserved;
  // Subtracting from `clock_time` and not from the rounded instant keeps the milliseconds.
  return clock_time - ToMilliseconds(observed ? as_if_utc - instant : StandardOffset(rules_->zone, instant));
}

int64_t TimeZone::FromUtc(int64_t utc) const {
  return utc + ToMilliseconds(seconds(rules_->zone.lookup(ToInstant(utc)).offset));
}

}  // namespace zandrel
