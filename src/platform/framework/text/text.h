#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// All text is UTF-8. "NoCase" operations and case conversion fold the ASCII letters only.
namespace zandrel {

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
size_t FindNoCase(std::string_view text, std::string_view part, size_t from = 0);
bool Contains(std::string_view text, std::string_view part);
bool ContainsNoCase(std::string_view text, std::string_view part);

// Orders the keys of a set or map without regard to case.
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
std::string Trim(std::string_view text, std::string_view characters = " \t\r\n");
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Keeps empty pieces; an empty text has no pieces.
std::vector<std::string> Split(std::string_view text, char separator);
// Trims each piece and drops the empty ones: "A, B," gives "A" and "B".
std::vector<std::string> DelimitedList(std::string_view text, char separator);
std::string Join(const std::vector<std::string>& pieces, std::string_view separator);

size_t CountCharacters(std::string_view text);
// The first `count` characters. No character is cut.
std::string FirstCharacters(std::string_view text, size_t count);
// The text with each control character, which cannot be seen, written as an escape: "\n", "\t", "\r", or "\x00" to
// "\x1F", "\x7F" and "\u0080" to "\u009F". A backslash stays as it is.
std::string EscapeControlCharacters(std::string_view text);

// The whole text, blanks around it aside, must be the number. Infinities and NaN are refused.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
// "true" or "false" in any case.
std::optional<bool> ParseBoolean(std::string_view text);

// The shortest text that reads back as exactly this number, with "." and no grouping: 500.0 gives "500".
std::string ValueToUSString(double value);

}  // namespace zandrel
