/*
 * Splits a URL into its parts with libcurl's URL parser, joins parts into a URL again, and applies
 * or undoes percent-encoding. The parts pass through `ParseUrl` and `BuildUrl` without being
 * encoded or decoded, so a caller who fills a `Url` by hand encodes the path and query first. A
 * fragment has no place in `Url` and is lost in a round trip. `UrlWithoutSecrets` shares only the
 * search for the authority with the rest and never calls the parser.
 */
#include "platform/framework/text/url.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <memory>
#include <new>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kSchemeEnd = "://";

using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Empty when the URL has no such part.
std::string GetPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  // libcurl allocates the text, so the temporary owner frees it, but only after the returned
  // string has been copied from it.
  return CurlText(text, curl_free).get();
}

size_t AuthorityStart(std::string_view url) {
  const size_t scheme_end = url.find(kSchemeEnd);
  return scheme_end == std::string_view::npos ? 0 : scheme_end + kSchemeEnd.size();
}

bool HasPath(std::string_view url) {
  const size_t authority_end = url.find_first_of("/?#", AuthorityStart(url));
  return authority_end != std::string_view::npos && url[authority_end] == '/';
}

}  // namespace

bool IsUrl(std::string_view text) { return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://"); }

std::optional<Url> ParseUrl(std::string_view text) {
  // The parser gets a C string and would silently ignore all that follows a NUL.
  if (!Contains(text, kSchemeEnd) || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The parser would take the first name of the path of "http:///a/b" for its host.
  if (const size_t start = AuthorityStart(text); start == text.size() || Contains("/?#", text.substr(start, 1))) {
    return std::nullopt;
  }
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) throw std::bad_alloc();
  // Accepts schemes that libcurl cannot transfer, keeps "/../" in paths, and lets spaces through.
  constexpr unsigned kLeaveAsWritten = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(text).c_str(), kLeaveAsWritten) != CURLUE_OK) {
    return std::nullopt;
  }

  Url url;
  url.scheme = ToLower(GetPart(parsed.get(), CURLUPART_SCHEME));
  url.user_info = GetPart(parsed.get(), CURLUPART_USER);
  if (const std::string password = GetPart(parsed.get(), CURLUPART_PASSWORD); !password.empty()) {
    url.user_info += ":" + password;
  }
  url.host = Trim(GetPart(parsed.get(), CURLUPART_HOST), "[]");
  url.port = static_cast<int>(ParseInteger(GetPart(parsed.get(), CURLUPART_PORT)).value_or(0));
  if (HasPath(text)) url.path = GetPart(parsed.get(), CURLUPART_PATH);
  url.query = GetPart(parsed.get(), CURLUPART_QUERY);
  return url;
}

std::string BuildUrl(const Url& url) {
  std::string text = url.scheme + std::string(kSchemeEnd);
  if (!url.user_info.empty()) text += url.user_info + "@";
  // The colon marks an IPv6 address, whose brackets `ParseUrl` took off: "::1" with port 8080
  // becomes "[::1]:8080".
  text += Contains(url.host, ":") ? "[" + url.host + "]" : url.host;
  if (url.port != 0) text += fmt::format(":{}", url.port);
  if (!url.path.empty() && !url.path.starts_with('/')) text += '/';
  text += url.path;
  if (!url.query.empty()) text += "?" + url.query;
  return text;
}

// Works on the bare text, because it is above all the URLs that cannot be parsed that end up in messages.
std::string UrlWithoutSecrets(std::string_view url) {
  std::string text(url.substr(0, url.find_first_of("?#")));
  const size_t start = AuthorityStart(text);
  const size_t at = text.rfind('@', text.find('/', start));
  if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  return text;
}

std::string PercentEncode(std::string_view text) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    // `char` may be signed, and a negative value would index outside the digits. The byte 0xC3 is
    // 195, giving 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved) {
      encoded += c;
    } else {
      encoded += {'%', kDigits[byte / 16], kDigits[byte % 16]};
    }
  }
  return encoded;
}

std::string PercentDecode(std::string_view text) {
  if (text.empty()) return {};  // To the library, a length of 0 means "up to the NUL".
  int size = 0;
  const CurlText decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size), curl_free);
  if (!decoded) throw std::bad_alloc();
  // The explicit size keeps a NUL that came from "%00".
  return {decoded.get(), static_cast<size_t>(size)};
}

}  // namespace zandrel
