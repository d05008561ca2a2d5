/*
 * Passes names of several kinds to the check for refused characters and compares the string that
 * it returns.
 */
#include "platform/client/admin/invalid_names.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(GetInvalidCharsInName, GivesEachRefusedCharacterOnceInTheOrderFound) {
  // A second "/" is not reported again, and "ß" is refused in a server folder but accepted in a
  // portal folder.
  const struct {
    const char* name;
    NameKind kind;
    const char* refused;
  } cases[] = {
      {"Roads_2", NameKind::kService, ""},           {"a/b<c>/d", NameKind::kService, "/<>"},
      {"My Folder", NameKind::kServerFolder, " "},   {"Straße", NameKind::kServerFolder, "ß"},
      {"Straße & Co.", NameKind::kPortalFolder, ""}, {"a:b|c\td\\", NameKind::kPortalFolder, ":|\t\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetInvalidCharsInName(c.name, c.kind), c.refused);
  }
}

}  // namespace
}  // namespace zandrel
