/*
 * Checks that encrypted text decrypts only when unaltered and with the key file still in the user
 * state folder, and that a password hash accepts just its own password. The same text encrypts
 * differently from call to call, so results are tested by decrypting them and not by comparing
 * them.
 */
#include "platform/framework/settings/secrets.h"

#include <sys/stat.h>

#include "platform/framework/settings/environment.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Secrets, ComeBackOnlyUnchangedAndUnderTheirOwnKey) {
  std::string first, second, secret;
  ASSERT_OK(Encrypt::FromString("pass;wörd=", first));
  ASSERT_OK(Encrypt::FromString("pass;wörd=", second));
  EXPECT_NE(first, second);
  EXPECT_THAT(first, ::testing::MatchesRegex("[A-Za-z0-9_-]+"));
  ASSERT_OK(Encrypt::DecryptString(first, secret));
  EXPECT_EQ(secret, "pass;wörd=");

  // Picks whichever of A and B isn't there yet, so the text does change but stays within its
  // alphabet.
  second[40] = second[40] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {second, first.substr(0, 8), std::string(), std::string("not base64!")}) {
    EXPECT_EQ(Encrypt::DecryptString(bad, secret), E_INVALIDARG) << bad;
  }

  const FileSystemPath key = UserStateFolder() / "secret.key";
  struct stat status {};
  ASSERT_EQ(stat(key.Native().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  // The key file goes last, since the text that decrypted above can't be read without it.
  ASSERT_OK(key.Delete());
  EXPECT_EQ(Encrypt::DecryptString(first, secret), E_INVALIDARG);
}

TEST(Secrets, APasswordMatchesOnlyItsOwnHash) {
  std::string hash;
  ASSERT_OK(HashPassword("open sesame", hash));
  EXPECT_TRUE(VerifyPassword("open sesame", hash));
  EXPECT_FALSE(VerifyPassword("Open sesame", hash));
  EXPECT_FALSE(VerifyPassword("", ""));
}

}  // namespace
}  // namespace zandrel
