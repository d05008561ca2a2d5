#include "portal/names.h"

#include "support/testing.h"

namespace zandrel::PortalUtils {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::MatchesRegex;

TEST(PortalNames, HaveTheirShapes) {
  EXPECT_THAT(MakeUniqueName(), MatchesRegex("a[0-9a-f]{32}"));
  EXPECT_NE(MakeUniqueName(), MakeUniqueName());
}

TEST(PortalNames, AFieldNameTakesTheFirstFreeSuffixUpTo99) {
  Fields fields = {{.name = "NAME"}};
  for (int i = 1; i < 99; ++i) fields.push_back({.name = "name" + std::to_string(i)});
  std::string free = "Other", taken = "Name", hopeless = "Name";

  EXPECT_OK(MakeUniqueFieldName(fields, free));
  EXPECT_OK(MakeUniqueFieldName(fields, taken));
  fields.push_back({.name = taken});
  EXPECT_EQ(MakeUniqueFieldName(fields, hopeless), E_FAIL);

  EXPECT_EQ(free, "Other");
  EXPECT_EQ(taken, "Name99");
  EXPECT_EQ(hopeless, "Name");
}

TEST(PortalNames, ListsAndPathsAreSplitAndJoined) {
  EXPECT_THAT(SplitCommaList("b,A,a,c"), ElementsAre("A", "b", "c"));
  EXPECT_EQ(JoinPath("", "Roads"), "Roads");
  EXPECT_EQ(JoinPath("City", "Roads"), "City/Roads");
  EXPECT_THAT(SplitAtFirstSlash("a/b/c"), FieldsAre("a", "b/c"));
  EXPECT_THAT(SplitAtFirstSlash("/x"), FieldsAre("", "/x"));
}

}  // namespace
}  // namespace zandrel::PortalUtils
