#include "portal/client/url_guard.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(UrlGuard, RefusesLinkLocalAddressesInEverySpelling) {
  const std::string blocked = "Invalid url: blocked host.";
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1/x?next=169.254.169.254", blocked},
      {"http://2852039166/", blocked},
      {"http://0xA9FEA9FE/", blocked},
      {"http://0251.0376.1.1/", blocked},
      {"http://169.254.43518/", blocked},
      {"http://%3169.254.0.1/", blocked},
      {"http://user@169.254.0.1:80/", blocked},
      {"http://[fe80::1]/", blocked},
      {"http://[::ffff:a9fe:101]/", blocked},
      {"http://%EF%BC%9169.254.0.1/", "Invalid url: parsing failed."},  // With a full-width "1".
      {"", "Invalid url: parsing failed."},
      {"http:///sharing/rest/content/items/a/data", "Invalid url: parsing failed."},
      {"http://:80/sharing/rest/content/items/a/data", "Invalid url: parsing failed."},
      {"http://169.253.0.1/sharing/rest/content/items/a/data", ""},
      {"https://[::1]:8443/", ""},
  };
  for (const auto& [url, refusal] : cases) {
    SCOPED_TRACE(url);
    ClearErrorInfo();
    EXPECT_EQ(PortalUtils::CheckUrlHostAllowed(url), refusal.empty() ? S_OK : E_FAIL);
    EXPECT_EQ(GetErrorDescription(), refusal);
  }
}

}  // namespace
}  // namespace zandrel
