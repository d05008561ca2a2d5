#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

struct GUID {
  std::array<uint8_t, 16> bytes{};  // In the order of the text form.

  constexpr uint32_t Data1() const {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
  }

  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

// Reads "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}" in either case. The braces are required.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  constexpr std::string_view kDigits = "0123456789ABCDEF0123456789abcdef";
  if (text.size() != kShape.size()) return std::nullopt;
  GUID guid;
  size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'x') {
      if (text[i] != kShape[i]) return std::nullopt;
      continue;
    }
    const size_t digit = kDigits.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    uint8_t& byte = guid.bytes[digits++ / 2];
    byte = static_cast<uint8_t>(byte << 4 | digit % 16);
  }
  return guid;
}

// The GUID of a request or a stored text: braces optional, either case. A text that is no GUID gives the zero GUID,
// which means none.
constexpr GUID ReadGuidText(std::string_view text) {
  if (text.size() == 36) {
    char braced[38] = {'{'};
    for (size_t i = 0; i < 36; ++i) braced[i + 1] = text[i];
    braced[37] = '}';
    return ParseGuid({braced, sizeof braced}).value_or(GUID{});
  }
  return ParseGuid(text).value_or(GUID{});
}

constexpr GUID operator""_guid(const char* text, size_t size) { return ParseGuid({text, size}).value(); }

// Upper case, with braces: the 38 characters of "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}".
std::string ToString(const GUID& guid);

// A random (version 4) GUID.
GUID NewGuid();

}  // namespace zandrel
