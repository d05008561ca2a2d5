#include "portal/names.h"

#include "support/testing.h"

namespace zandrel::PortalUtils {
namespace {

using ::testing::FieldsAre;
using ::testing::MatchesRegex;

TEST(PortalNames, HaveTheirShapes) {
  EXPECT_THAT(MakeUniqueName(), MatchesRegex("a[0-9a-f]{32}"));
  EXPECT_NE(MakeUniqueName(), MakeUniqueName());
  EXPECT_THAT(MakeUniqueFilePath("/in.dir", ".msd").Text(), MatchesRegex(R"(/in\.dir/[0-9a-f]{32}\.msd)"));
  EXPECT_THAT(MakeRandomName(), MatchesRegex("a([1-9][0-9]{0,3}|10000)"));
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
  EXPECT_EQ(JoinCommaSeparated({"", "a", "", "b"}), ",a,,b");
  EXPECT_EQ(JoinCommaList(SplitCommaList("b,A,a,c")), "A,b,c");
  EXPECT_THAT(SplitAtFirstSlash("a/b/c"), FieldsAre("a", "b/c"));
  EXPECT_THAT(SplitAtFirstSlash("/x"), FieldsAre("", "/x"));
  EXPECT_EQ(InsertPathBeforeToken("http://h/items/1/data?token=t", "info/a.xml"),
            "http://h/items/1/info/a.xml?token=t");
  EXPECT_EQ(RegexReplace("Köln 1", "[^a-zA-Z0-9]", "[$&]"), "K[ö]ln[ ]1");
}

TEST(PortalNames, AServiceUrlGivesFolderNameAndType) {
  ServiceUrlParts parts;
  ASSERT_OK(SplitServiceUrl("http://h/x/rest/services/City/Roads/featureserver", parts));
  EXPECT_THAT(parts, FieldsAre("Roads", "featureserver", "MapServer", "City", "City/Roads"));
  ASSERT_OK(SplitServiceUrl("http://h/x/rest/Services/Roads/MapServer", parts));
  EXPECT_THAT(parts, FieldsAre("Roads", "MapServer", "", "", "Roads"));
  EXPECT_EQ(SplitServiceUrl("Roads/MapServer", parts), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel::PortalUtils
