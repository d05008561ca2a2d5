#include "platform/raster/raster_errors.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kMask = "***";

bool IsTokenEnd(char c) { return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\n' || c == ','; }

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

// "serviceToken" : "..." in JSON text, with any blanks around the colon.
std::string MaskTokenMembers(std::string_view text) {
  std::string masked;
  size_t from = 0;
  constexpr std::string_view kKey = "\"serviceToken\"";
  for (size_t at = FindNoCase(text, kKey); at != std::string_view::npos; at = FindNoCase(text, kKey, from)) {
    size_t cursor = at + kKey.size();
    while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t' || text[cursor] == '\n')) ++cursor;
    if (cursor >= text.size() || text[cursor] != ':') {
      masked.append(text.substr(from, cursor - from));
      from = cursor;
      continue;
    }
    ++cursor;
    while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t' || text[cursor] == '\n')) ++cursor;
    masked.append(text.substr(from, cursor - from));
    size_t end = cursor;
    if (cursor < text.size() && text[cursor] == '"') {
      for (end = cursor + 1; end < text.size() && text[end] != '"'; ++end) {
        if (text[end] == '\\') ++end;
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
    }
    masked.append("\"").append(kMask).append("\"");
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
