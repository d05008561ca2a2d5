#include "platform/raster/raster_errors.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kMask = "***";

bool IsTokenEnd(char c) {
  return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\n' || c == ',' || c == '\\' || c == '<';
}

// "token=" at the start of a query parameter, in any case.
std::string MaskQueryTokens(std::string_view text) {
  std::string masked;
  size_t from = 0;
  for (size_t at = FindNoCase(text, "token="); at != std::string_view::npos; at = FindNoCase(text, "token=", from)) {
    const size_t value = at + 6;
    const bool starts_parameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
    masked.append(text.substr(from, value - from));
    from = value;
    if (!starts_parameter) continue;
    size_t end = value;
    while (end < text.size() && !IsTokenEnd(text[end])) ++end;
    if (end > value) masked.append(kMask);
    from = end;
  }
  masked.append(text.substr(from));
  return masked;
}

// The backslashes that stand just before `at`.
size_t BackslashesBefore(std::string_view text, size_t at) {
  size_t count = 0;
  while (count < at && text[at - count - 1] == '\\') ++count;
  return count;
}

size_t SkipBlanks(std::string_view text, size_t cursor) {
  while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t' || text[cursor] == '\n')) ++cursor;
  return cursor;
}

// "serviceToken" : "..." in JSON text, with any blanks around the colon, also where that JSON is itself the text of a
// JSON string, its quotes escaped (\"serviceToken\": \"...\").
std::string MaskTokenMembers(std::string_view text) {
  std::string masked;
  size_t from = 0;
  constexpr std::string_view kKey = "serviceToken";
  for (size_t at = FindNoCase(text, kKey); at != std::string_view::npos; at = FindNoCase(text, kKey, from)) {
    size_t cursor = at + kKey.size();
    masked.append(text.substr(from, cursor - from));
    from = cursor;
    // The key's own quotes, each with the escapes of its depth.
    if (at == 0 || text[at - 1] != '"') continue;
    const size_t escapes = BackslashesBefore(text, at - 1);
    while (cursor < text.size() && text[cursor] == '\\') ++cursor;
    if (cursor >= text.size() || text[cursor] != '"' || cursor - from != escapes) continue;
    cursor = SkipBlanks(text, cursor + 1);
    if (cursor >= text.size() || text[cursor] != ':') continue;
    cursor = SkipBlanks(text, cursor + 1);
    masked.append(text.substr(from, cursor - from));
    size_t value_start = cursor;
    while (value_start < text.size() && text[value_start] == '\\') ++value_start;
    size_t end = cursor;
    if (value_start < text.size() && text[value_start] == '"' && value_start - cursor == escapes) {
      // The value ends at the first quote of the same depth: escaped as often as the opening one, or, at depth 0,
      // after an even run of backslashes.
      for (end = value_start + 1; end < text.size(); ++end) {
        if (text[end] != '"') continue;
        const size_t run = BackslashesBefore(text, end);
        if (escapes == 0 ? run % 2 == 0 : run == escapes) break;
      }
      end = std::min(end + 1, text.size());
      masked.append(text.substr(cursor, value_start - cursor + 1)).append(kMask);
      masked.append(text.substr(cursor, value_start - cursor)).append("\"");
    } else {
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
      masked.append("\"").append(kMask).append("\"");
    }
    from = end;
  }
  masked.append(text.substr(from));
  return masked;
}

}  // namespace

std::string MaskTokens(std::string_view text) { return MaskQueryTokens(MaskTokenMembers(text)); }

namespace RasterUtil {

HRESULT ChainError(HRESULT hr, std::string_view message, std::string_view detail) {
  std::string sentence = MaskTokens(message);
  if (!detail.empty()) sentence += ": " + MaskTokens(detail);
  const std::string earlier = GetErrorDescription();
  SetErrorInfo(ErrorInfo{.description = earlier.empty() ? sentence : earlier + "\n" + sentence});
  return hr;
}

std::string LoadErrorString(HRESULT hr) { return MaskTokens(DescribeFailure(hr)); }

}  // namespace RasterUtil
}  // namespace zandrel
