/*
 * Checks that a URL splits into parts and joins again to the same text, that secrets are cut from
 * a URL even if it doesn't parse, and percent encoding both ways. Parsing leaves the parts as
 * written: p%40ss isn't decoded and .. isn't resolved.
 */
#include "platform/framework/text/url.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::FieldsAre;
using ::testing::Optional;

TEST(Url, IsTakenApartAndPutTogetherUnchanged) {
  const struct {
    const char *text, *user_info, *host;
    int port;
    const char *path, *query;
  } cases[] = {
      {"https://gis.example", "", "gis.example", 0, "", ""},
      {"https://gis.example/", "", "gis.example", 0, "/", ""},
      {"https://gis.example:443?f=json", "", "gis.example", 443, "", "f=json"},
      {"https://ann:p%40ss@[::1]:6443/a%20b/../c d?x=1&y=/", "ann:p%40ss", "::1", 6443, "/a%20b/../c d", "x=1&y=/"},
  };
  // A port of 0 stands for none given, and the brackets around ::1 are dropped on parsing, so
  // BuildUrl has to put them back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Url> url = ParseUrl(c.text);
    ASSERT_THAT(url, Optional(FieldsAre("https", c.user_info, c.host, c.port, c.path, c.query)));
    EXPECT_EQ(BuildUrl(*url), c.text);
  }
  for (const char* text : {"", "gis.example/path", "http://", "http:///sharing/rest", "https://?f=json",
                           "http://host:99999/", "http://[::1/"}) {
    EXPECT_FALSE(ParseUrl(text)) << text;
  }
}

TEST(Url, LosesItsSecretsEvenWhenMalformed) {
  // The user info ends at the last @ before the path, so p@ss goes whole while the @ in /a@b
  // stays.
  EXPECT_EQ(UrlWithoutSecrets("https://ann:p@ss@host:bad/a@b?token=1#x"), "https://host:bad/a@b");
  EXPECT_EQ(UrlWithoutSecrets("ann:pass@host?token=1"), "host");
}

TEST(Url, PercentEncodingCoversEveryReservedByte) {
  EXPECT_EQ(PercentEncode("a b/§+~"), "a%20b%2F%C2%A7%2B~");
  // Broken escapes such as %zz and a lone % pass through, and + isn't turned into a space.
  EXPECT_EQ(PercentDecode("a%20b%2f%C2%A7+%zz%"), "a b/§+%zz%");
}

}  // namespace
}  // namespace zandrel
