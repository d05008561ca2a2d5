/*
 * Turns a text and a pattern into a count of milliseconds in two stages. A reader walks both
 * strings side by side and fills a record of clock fields, checking only their shape. The parser
 * then resolves the twelve-hour clock, checks the ranges and does the calendar arithmetic. No time
 * zone takes part in this.
 */
#include "platform/stocktools/time_format.h"

#include <array>
#include <cctype>
#include <chrono>
#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The defaults are the result for fields that the pattern lacks. The values are raw until
// `ParseTimeText` has checked them: a month of 13 can be stored here.
struct ClockTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  bool twelve_hour = false;
  bool afternoon = false;
};

// Keeps views of both strings, which must outlive it. `t_` is the position in the text and `p_`
// that in the pattern; both only move forward, so a reader serves for one `Read`.
class PatternReader {
 public:
  PatternReader(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  bool Read(ClockTime& time) {
    while (p_ < pattern_.size()) {
      const char letter = pattern_[p_];
      if (letter == '\'') {
        // `ReadQuoted` moves `p_` past the closing quote itself, so the step at the end of the
        // loop must be skipped.
        if (!ReadQuoted()) return false;
        continue;
      }
      size_t count = 1;
      while (p_ + count < pattern_.size() && pattern_[p_ + count] == letter) ++count;
      // A run of the same letter is one field, so "MM" and "MMM" reach `ReadField` as different
      // counts.
      const bool read = IsFieldLetter(letter) ? ReadField(letter, count, time) : ReadLiteral(letter, count);
      if (!read) return false;
      p_ += count;
    }
    // Text left over after the pattern is used up is a mismatch.
    return t_ == text_.size();
  }

 private:
  static bool IsFieldLetter(char letter) {
    return std::string_view("yMdHhmsfSt").find(letter) != std::string_view::npos;
  }

  bool ReadLiteral(char letter, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (t_ >= text_.size() || text_[t_] != letter) return false;
      ++t_;
    }
    return true;
  }

  bool ReadQuoted() {
    // A quote that is never closed makes the whole pattern fail. Two quotes in a row enclose
    // nothing and so match nothing; they do not stand for a quote character.
    const size_t end = pattern_.find('\'', p_ + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view literal = pattern_.substr(p_ + 1, end - p_ - 1);
    if (text_.substr(t_, literal.size()) != literal) return false;
    t_ += literal.size();
    p_ = end + 1;
    return true;
  }

  // At least `min` and at most `max` digits.
  bool ReadNumber(size_t min, size_t max, int& value) {
    // Takes as many digits as it may and never gives one back. With the pattern "Hmm" the text
    // "930" fails, because "H" takes "93" and leaves one digit for "mm".
    size_t digits = 0;
    value = 0;
    while (digits < max && t_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[t_]))) {
      value = value * 10 + (text_[t_++] - '0');
      ++digits;
    }
    return digits >= min;
  }

  bool ReadField(char letter, size_t count, ClockTime& time) {
    // A field of one letter takes one or two digits; one of more letters takes as many as it has.
    const size_t min = count;
    const size_t max = count == 1 ? 2 : count;
    switch (letter) {
      case 'y': {
        if (count != 2 && count != 4) return false;
        if (!ReadNumber(count, count, time.year)) return false;
        // The pivot is 50: "49" becomes 2049 and "50" becomes 1950.
        if (count == 2) time.year += time.year < 50 ? 2000 : 1900;
        return true;
      }
      case 'M':
        if (count == 3) return ReadMonthName(time.month);
        return count <= 2 && ReadNumber(min, max, time.month);
      case 'd':
        return count <= 2 && ReadNumber(min, max, time.day);
      case 'H':
        return count <= 2 && ReadNumber(min, max, time.hour);
      case 'h':
        // Only noted here, since the marker for the afternoon may come later in the pattern.
        time.twelve_hour = true;
        return count <= 2 && ReadNumber(min, max, time.hour);
      case 'm':
        return count <= 2 && ReadNumber(min, max, time.minute);
      case 's':
        return count <= 2 && ReadNumber(min, max, time.second);
      case 'f':
      case 'S': {
        int fraction = 0;
        // Nine digits are the most that surely fit into an int. Unlike the other numbers, a single
        // letter takes exactly one digit.
        if (count > 9 || !ReadNumber(count, count, fraction)) return false;
        // Scales to three digits whatever the count: "5" becomes 500, and "123456" becomes 123,
        // cut off and not rounded.
        for (size_t i = count; i < 3; ++i) fraction *= 10;
        for (size_t i = 3; i < count; ++i) fraction /= 10;
        time.millisecond = fraction;
        return true;
      }
      case 't': {
        if (count != 2) return false;
        // Near the end of the text `substr` gives a shorter view, which then equals neither
        // marker.
        const std::string_view marker = text_.substr(t_, 2);
        if (!EqualsNoCase(marker, "AM") && !EqualsNoCase(marker, "PM")) return false;
        time.afternoon = EqualsNoCase(marker, "PM");
        t_ += 2;
        return true;
      }
      default:
        return false;
    }
  }

  bool ReadMonthName(int& month) {
    for (size_t i = 0; i < kMonthNames.size(); ++i) {
      if (EqualsNoCase(text_.substr(t_, 3), kMonthNames[i])) {
        month = static_cast<int>(i) + 1;
        t_ += 3;
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::string_view pattern_;
  size_t t_ = 0;
  size_t p_ = 0;
};

}  // namespace

HRESULT ParseTimeText(std::string_view text, std::string_view pattern, int64_t& milliseconds) {
  ClockTime time;
  // The reader keeps a view of this string, so it has to be a named local and not a temporary.
  const std::string trimmed = Trim(text);
  if (pattern.empty() || !PatternReader(trimmed, pattern).Read(time)) {
    return Fail(E_INVALIDARG, "'{}' does not fit the time format '{}'.", text, pattern);
  }
  if (time.twelve_hour) {
    if (time.hour < 1 || time.hour > 12) return Fail(E_INVALIDARG, "'{}' has no hour from 1 to 12.", text);
    // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives 12
    // and 3 PM gives 15. Without a marker the hour counts as morning.
    time.hour = time.hour % 12 + (time.afternoon ? 12 : 0);
  }
  using namespace std::chrono;
  const year_month_day day{year{time.year}, month{static_cast<unsigned>(time.month)},
                           std::chrono::day{static_cast<unsigned>(time.day)}};
  // `ok` refuses days that the calendar lacks, such as 30 February or month 0. A second of 60 is
  // refused too, so leap seconds cannot be read.
  if (!day.ok() || time.hour > 23 || time.minute > 59 || time.second > 59) {
    return Fail(E_INVALIDARG, "'{}' names no real time.", text);
  }
  // For example, 1970-01-02 00:00:01.500 gives 86,400,000 + 1,500 = 86,401,500. Dates before 1970
  // give negative counts.
  const auto point = sys_days(day) + hours(time.hour) + minutes(time.minute) + seconds(time.second) +
                     std::chrono::milliseconds(time.millisecond);
  milliseconds = duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
  return S_OK;
}

}  // namespace zandrel
