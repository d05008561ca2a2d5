#include "handlers/packages/http_ranges_metadata.h"

#include "platform/com/error_info.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

TEST(HttpRangesMetadata, ReadsEntriesAndFindsThemByNameWithoutCase) {
  HttpRangesMetadata table;
  table.SetPath(WriteTestFile("pkgmetadata.txt",
                              "# a comment\n"
                              "\n"
                              "a/b.json|0|5\r\n"
                              "  #x|7|1  \n"
                              "A/B.JSON|100|6|ignored\n"
                              "nodes/1/x.bin|1000|20\n"
                              "|+12 bytes|3x\n"));
  ASSERT_OK(table.Load());
  ASSERT_EQ(table.Entries().size(), 5U);
  // An entry without a name is read, and a number is the digits at the front of its field.
  EXPECT_EQ(table.Entries()[4].name, "");
  EXPECT_EQ(table.Entries()[4].offset, 12);
  EXPECT_EQ(table.Entries()[4].length, 3);
  // Blanks before "#" make no comment.
  EXPECT_EQ(table.Entries()[1].name, "#x");
  EXPECT_EQ(table.Entries()[0].length, 5);
  ASSERT_NE(table.Find("a\\b.json"), nullptr);
  EXPECT_EQ(table.Find("a\\b.json")->offset, 100);
  EXPECT_EQ(table.Find("missing"), nullptr);
  const HttpRangeEntry& node = table.Entries()[3];
  EXPECT_EQ(node.DataOffset(), 1043);

  // The entry's bytes come from where the header and the name end.
  ScriptedServer server;
  std::string package(2000, '.');
  package.replace(1043, 20, "twenty bytes of data");
  server.On("/data", package);
  const RestConnection request(nullptr);
  HttpRangesMetadata remote(nullptr, &request);
  remote.SetPath(TestFolder() / "pkgmetadata.txt");
  remote.SetUrl(server.Url("/data"));
  ASSERT_OK(remote.Load());
  std::string bytes;
  ASSERT_OK(remote.Read(node, bytes));
  EXPECT_EQ(bytes, "twenty bytes of data");

  HttpRangesMetadata empty;
  empty.SetPath(WriteTestFile("comments.txt", "# only\n\n#this\n"));
  ASSERT_OK(empty.Load());
  EXPECT_TRUE(empty.Entries().empty());
  EXPECT_EQ(empty.Find("only"), nullptr);
}

TEST(HttpRangesMetadata, ALineThatIsNoEntryFailsTheTableWithItsNumber) {
  const struct {
    const char* table;
    const char* message;
  } cases[] = {
      {"a|1|2\n   \nb|3|4\n", "Line 2 "},  // blanks only
      {"a|1|2\n\r\n", "Line 2 "},          // a carriage return alone
      {"# c\na|1\n", "Line 2 "},           // two fields
      {"nodes/0.json\n", "Line 1 "},       // no range at all
      // A range that is no number, or one below 0, would read outside the package.
      {"a|1|2\nb|x|4\n", "Line 2 "},
      {"a|-1|2\n", "Line 1 "},
      {"a|1|-2\n", "Line 1 "},
      {"a|1|99999999999999999999\n", "Line 1 "},
      // Empty lines and comments are lines of the file too.
      {"\n# c\n\na|1|2\nb|x|4\n",
       "Line 5 of the http ranges metadata file is not an entry: 'b|x|4' has no offset and length that are numbers of "
       "0 or more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    HttpRangesMetadata table;
    table.SetPath(WriteTestFile("bad.txt", c.table));
    EXPECT_EQ(table.Load(), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.message));
    EXPECT_TRUE(table.Entries().empty());
  }
  HttpRangesMetadata missing;
  missing.SetPath(TestFolder() / "none.txt");
  EXPECT_EQ(missing.Load(), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Failed to open http ranges metadata file.");
}

}  // namespace
}  // namespace zandrel
