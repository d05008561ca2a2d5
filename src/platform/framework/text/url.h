#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

struct Url {
  std::string scheme;     // Lower case, without "://".
  std::string user_info;  // "user:password"; usually empty.
  std::string host;       // An IPv6 address stands without its brackets.
  int port = 0;           // 0 when the URL names none.
  std::string path;       // Empty, or beginning with "/". Still percent-encoded.
  std::string query;      // Without "?". Still percent-encoded.
};

// Whether the text begins with "http://" or "https://", in any case.
bool IsUrl(std::string_view text);
std::optional<Url> ParseUrl(std::string_view text);
std::string BuildUrl(const Url& url);

// The URL without user information, query and fragment: the only form of an outside URL that may be logged or shown.
std::string UrlWithoutSecrets(std::string_view url);

// Encodes everything but letters, digits and "-._~", so that the text is one path segment or one query value.
std::string PercentEncode(std::string_view text);
std::string PercentDecode(std::string_view text);

}  // namespace zandrel
