/*
 * Text helpers that work on the bytes of UTF-8 and do not depend on a locale. Only the letters A
 * to Z are folded, and comparing, searching and map ordering share that folding, so they agree on
 * which names are the same. Counting and cutting go by code points, found from their first bytes.
 * Parsers give nothing, rather than a partial result, for text that does not fit as a whole.
 */
#include "platform/framework/text/text.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zandrel {
namespace {

// The bytes of a multi-byte character lie outside both ranges and pass unchanged, so folding keeps
// UTF-8 intact and the length the same.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
bool SameLetter(char a, char b) { return Lower(a) == Lower(b); }
// Bytes of the form 10xxxxxx continue a character; any other byte starts one.
bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// std::from_chars takes no plus sign, so one is skipped: "+5" gives 5. "+-5" keeps its plus and
// fails instead of being read as -5. The whole trimmed text must be used up, so "12a" gives
// nothing, as do an empty text and a number out of range.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  const std::string trimmed = Trim(text);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  if (trimmed.starts_with('+') && !trimmed.starts_with("+-")) ++first;
  T value{};
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameLetter);
}

// A text shorter than the prefix yields a slice of another length, which cannot be equal, so no
// size check is needed.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Folding changes no lengths, so a position in the lowered copy is also valid in `text`.
size_t FindNoCase(std::string_view text, std::string_view part, size_t from) {
  return ToLower(text).find(ToLower(part), from);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) != std::string_view::npos;
}

// Bytes are compared as unsigned, so that those outside ASCII come last whether or not char is
// signed. Two names that `EqualsNoCase` accepts must stay equivalent here, or a map could hold
// both.
bool LessNoCase::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
  });
}

std::string ToLower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), Lower);
  return result;
}

std::string ToUpper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), Upper);
  return result;
}

std::string Trim(std::string_view text, std::string_view characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(characters) - first + 1));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  // An empty `from` would be found forever without moving on, so the text is then returned
  // unchanged. What was put in is not searched again: replacing "a" by "ab" in "aa" gives "abab".
  for (size_t found = 0; !from.empty() && (found = text.find(from)) != std::string_view::npos;) {
    result.append(text.substr(0, found)).append(to);
    text.remove_prefix(found + from.size());
  }
  return result.append(text);
}

// An empty text has no pieces, but a separator has a piece on either side, even an empty one:
// "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  for (size_t found = 0; (found = text.find(separator)) != std::string_view::npos; text.remove_prefix(found + 1)) {
    pieces.emplace_back(text.substr(0, found));
  }
  pieces.emplace_back(text);
  return pieces;
}

// Trimming comes first, so that pieces it leaves empty are dropped too.
std::vector<std::string> DelimitedList(std::string_view text, char separator) {
  std::vector<std::string> pieces = Split(text, separator);
  for (std::string& piece : pieces) piece = Trim(piece);
  std::erase(pieces, "");
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string result;
  for (size_t i = 0; i < pieces.size(); ++i) result.append(i == 0 ? "" : separator).append(pieces[i]);
  return result;
}

size_t CountCharacters(std::string_view text) { return std::count_if(text.begin(), text.end(), StartsCharacter); }

// Cuts where the character after the last wanted one starts, so none is split: two characters of
// "añb" are its first three bytes. A text with no more than `count` characters comes back whole.
std::string FirstCharacters(std::string_view text, size_t count) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsCharacter(text[i]) && count-- == 0) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string EscapeControlCharacters(std::string_view text) {
  constexpr unsigned char kDelete = 0x7F;
  constexpr unsigned char kC1Lead = 0xC2;  // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
  constexpr unsigned char kC1Last = 0x9F;
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Zero at the end of the text is outside the range tested below, so a final 0xC2 is copied as
    // it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte < 0x20 || byte == kDelete) {
      escaped += fmt::format("\\x{:02X}", byte);
    } else if (byte == kC1Lead && next >= 0x80 && next <= kC1Last) {
      escaped += fmt::format("\\u{:04X}", next);
      ++i;
    } else {
      escaped += text[i];
    }
  }
  return escaped;
}

std::optional<int64_t> ParseInteger(std::string_view text) { return ParseNumber<int64_t>(text); }

// std::from_chars also reads "inf" and "nan", which are turned away here.
std::optional<double> ParseDouble(std::string_view text) {
  const std::optional<double> value = ParseNumber<double>(text);
  return value && std::isfinite(*value) ? value : std::nullopt;
}

// Nothing is trimmed, unlike for numbers: " true" gives no value.
std::optional<bool> ParseBoolean(std::string_view text) {
  if (EqualsNoCase(text, "true")) return true;
  if (EqualsNoCase(text, "false")) return false;
  return std::nullopt;
}

// Writes the fewest digits that read back as the same value: 0.00001 gives "0.00001", not "1e-05".
// Zero fails the range test, but the general format writes it as "0" all the same.
std::string ValueToUSString(double value) {
  // Scales and resolutions stand in ranges such as "0.00001-0.5", where an exponent's sign would be misread.
  const bool plain = std::abs(value) >= 1e-12 && std::abs(value) < 1e18;
  // Room enough: near 1e-12 the plain form takes at most a sign, "0.", 11 zeros and 17 digits, 31
  // characters in all.
  char buffer[64];
  const auto format = plain ? std::chars_format::fixed : std::chars_format::general;
  return {buffer, std::to_chars(buffer, std::end(buffer), value, format).ptr};
}

}  // namespace zandrel
