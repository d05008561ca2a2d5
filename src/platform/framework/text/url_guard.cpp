#include "platform/framework/text/url_guard.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

bool IsLinkLocal(in_addr address) { return ntohl(address.s_addr) >> 16 == (169U << 8 | 254U); }

bool IsLinkLocal(const in6_addr& address) {
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return IN6_IS_ADDR_LINKLOCAL(&address);
  in_addr mapped{};
  std::memcpy(&mapped, &address.s6_addr[12], sizeof mapped);
  return IsLinkLocal(mapped);
}

// The download would map other characters, such as full-width digits, to a host that the resolver here never saw.
bool IsAscii(std::string_view host) {
  return std::ranges::all_of(host, [](unsigned char c) { return c < 0x80; });
}

// The resolver also reads every numeric form: fewer than four parts, octal, hexadecimal and IPv6.
bool StandsForLinkLocalAddress(const std::string& host) {
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) return false;
  const ScopeExit release([&] { freeaddrinfo(found); });
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && IsLinkLocal(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr))
      return true;
    if (entry->ai_family == AF_INET6 && IsLinkLocal(reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr))
      return true;
  }
  return false;
}

}  // namespace

HRESULT CheckUrlHostAllowed(std::string_view url) {
  if (!Contains(url, "169.254.169.254")) {
    const std::optional<Url> parts = ParseUrl(url);
    const std::string host = parts ? PercentDecode(parts->host) : "";  // As the download decodes it.
    if (host.empty() || !IsAscii(host)) return Fail(E_FAIL, "Invalid url: parsing failed.");
    // What follows a "%" is the zone of an IPv6 address.
    if (!StandsForLinkLocalAddress(host.substr(0, host.find('%')))) return S_OK;
  }
  return Fail(E_FAIL, "Invalid url: blocked host.");
}

}  // namespace zandrel
