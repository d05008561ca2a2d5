/*
 * Checks the text helpers for numbers, characters, escaping and splitting, and the clock's UTC
 * format. The cases pin down the edges: numbers must read back exactly, lengths count characters
 * instead of bytes, and malformed numbers give an empty result.
 */
#include "platform/framework/text/text.h"

#include "platform/framework/clock.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

TEST(Text, NumbersSurviveATripThroughText) {
  const std::pair<double, const char*> cases[] = {{500.0, "500"},
                                                  {-0.25, "-0.25"},
                                                  {591657527.591555, "591657527.591555"},
                                                  {0.000005, "0.000005"},
                                                  {0.1 + 0.2, "0.30000000000000004"},
                                                  {0, "0"},
                                                  {1e300, "1e+300"}};
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(ValueToUSString(number), text);
    EXPECT_EQ(ParseDouble(text), number);
  }
  // The whole text has to be a finite number: 12abc has a tail, and 1e999 is beyond what a double
  // can hold.
  for (const char* text : {"", "1,5", "12abc", "nan", "inf", "1e999", "+-1"}) EXPECT_FALSE(ParseDouble(text)) << text;
  EXPECT_EQ(ParseInteger(" +42 "), 42);
  // This is 2^63, one above the largest int64_t.
  EXPECT_FALSE(ParseInteger("9223372036854775808"));
}

TEST(Text, LimitsCountCharactersAndCutNone) {
  EXPECT_EQ(CountCharacters("a§€"), 3U);
  // The text is three characters in six bytes (1 + 2 + 3), so a cut at 2 keeps the first three
  // bytes.
  EXPECT_EQ(FirstCharacters("a§€", 2), "a§");
  EXPECT_EQ(FirstCharacters("a§€", 9), "a§€");
}

TEST(Text, EscapesTheCharactersThatCannotBeSeen) {
  // The first text needs its length of 6, as it would otherwise end at the embedded zero byte. A
  // backslash already in the text isn't doubled, so the escaped form can't be turned back with
  // certainty.
  const struct {
    std::string_view text, escaped;
  } cases[] = {
      {std::string_view("Town\0x", 6), "Town\\x00x"},
      {"a\tb\r\nc\x1b\x7f", "a\\tb\\r\\nc\\x1B\\x7F"},
      {"\u0085 \u00A0 M\u00fcller \\x41", "\\u0085 \u00A0 M\u00fcller \\x41"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped);
}

TEST(Text, SplitKeepsEmptyPiecesAndListsDropThem) {
  EXPECT_THAT(Split("a;;b;", ';'), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(DelimitedList(" A, ,B ,", ','), ElementsAre("A", "B"));
  EXPECT_EQ(ReplaceAll("a'b'", "'", "''"), "a''b''");
}

TEST(Clock, WritesUtc) { EXPECT_EQ(FormatUtc(-1), "1969-12-31 23:59:59"); }

}  // namespace
}  // namespace zandrel
