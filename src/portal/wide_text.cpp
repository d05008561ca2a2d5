/*
 * Converts between UTF-8 and wide text one character at a time, with the thread's locale switched
 * for the length of each call.
 */
#include "portal/wide_text.h"

#include <climits>
#include <clocale>
#include <cwchar>
#include <cwctype>

namespace zandrel {
namespace {

// Puts this thread in the UTF-8 locale for a while, whichever locale the host has chosen.
class Utf8Locale {
 public:
  Utf8Locale() {
    // Created once and never freed, so later calls only pay for the switch.
    static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    earlier_ = uselocale(kUtf8);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  ~Utf8Locale() { uselocale(earlier_); }

 private:
  locale_t earlier_;
};

}  // namespace

std::wstring ToWide(std::string_view text) {
  const Utf8Locale locale;
  std::wstring wide;
  while (!text.empty()) {
    std::mbstate_t state{};
    wchar_t character = 0;
    // An invalid or incomplete sequence gives (size_t)-1 or -2, both larger than any text. The
    // fresh state keeps one bad byte from spoiling the next.
    const size_t size = std::mbrtowc(&character, text.data(), text.size(), &state);
    const bool valid = size <= text.size();
    wide += valid ? character : L'\uFFFD';
    // A null character reports size 0 but takes one byte. A bad byte is skipped alone, so decoding
    // resumes right after it.
    text.remove_prefix(valid && size > 0 ? size : 1);
  }
  return wide;
}

std::string FromWide(std::wstring_view text) {
  const Utf8Locale locale;
  std::string narrow;
  for (const wchar_t character : text) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    const size_t size = std::wcrtomb(bytes, character, &state);
    narrow += size <= sizeof bytes ? std::string_view(bytes, size) : "\uFFFD";
  }
  return narrow;
}

std::wstring ToUpperWide(std::wstring text) {
  const Utf8Locale locale;
  for (wchar_t& character : text) character = static_cast<wchar_t>(std::towupper(character));
  return text;
}

}  // namespace zandrel
