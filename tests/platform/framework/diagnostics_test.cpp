/*
 * Tests how failures reach people: as lines in a log file, as messages attached to a tool's
 * parameters, and through a manager that joins the two. Fail stores a description of the last
 * error, which ReportError later appends to its own message. A record must stay on one line of the
 * log whatever text it holds.
 */
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/settings/environment.h"
#include "support/fake_clock.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ServerLogger, WritesOneLineForEachRecordUpToItsLevel) {
  // The clock stands still at a known time, so the line's time stamp can be compared in full.
  const FakeClock clock;
  const ServerLogger log{"Tool::Execute"};
  log.Detail("Too fine.");
  log.Error("Two\nlines.");
  // A user's text may hold a terminal's escapes, which the log shows and does not obey.
  log.Error("\x1b[2J\x01\rcolour\x7f\u0085");
  // Nor can it write what reads as one of the log's escapes, or a separator at which some readers break lines.
  log.Error(R"(typed \n and \x1B, then \)"
            "\u2028\u2029.");
  // A real newline is logged as a backslash and an n, while a backslash in the text is doubled. So
  // a typed \n comes out as \\n, and the two can be told apart.
  EXPECT_THAT(ReadTestFile(UserStateFolder() / "logs/zandrel.log"),
              AllOf(StartsWith("2023-11-14T22:13:20.000Z "), HasSubstr(" ERROR 23836 [Tool::Execute] Two\\nlines.\n"),
                    HasSubstr(" ERROR 23836 [Tool::Execute] \\x1B[2J\\x01\\rcolour\\x7F\\u0085\n"),
                    EndsWith(R"( ERROR 23836 [Tool::Execute] typed \\n and \\x1B, then \\\u2028\u2029.)"
                             "\n"),
                    Not(HasSubstr("Too fine."))));
}

TEST(GPMessages, AWarningNeverHidesAnErrorOfItsParameter) {
  const ComPtr<IGPMessages> messages = NewGPMessages();
  messages->Add({GPMessageType::kWarning, 1, "first", 0});
  messages->Add({GPMessageType::kError, 2, "second", 0});
  messages->Add({GPMessageType::kWarning, 3, "third", 0});
  // Just one message is left, at index 0, so index 1 does not exist and the call must change
  // nothing.
  messages->Replace(1, "nowhere");
  ASSERT_EQ(messages->Count(), 1);
  // The error took the place of the first warning, and the later warning was dropped.
  EXPECT_EQ(messages->All()[0].text, "second");
  messages->ClearParameter(0);
  EXPECT_FALSE(messages->HasError());
}

TEST(ServerMsgMgr, ReportsTheCauseAndAlwaysFails) {
  const ComPtr<IGPMessages> messages = NewGPMessages();
  IgnoreFailure(Fail(E_FAIL, "The disk is gone."));
  // The code passed in is S_OK, yet E_FAIL comes back, so a caller can return the result directly
  // and still report failure.
  EXPECT_EQ(ServerMsgMgr(messages.Get(), nullptr).ReportError(S_OK, ServerLogger("T"), Message::kDoesNotExist, "a"),
            E_FAIL);
  EXPECT_THAT(messages->All().at(0).text, AllOf(HasSubstr("'a'"), EndsWith("The disk is gone.")));
  // Without an argument, the place for the name is filled with a question mark.
  EXPECT_THAT(MessageText(Message::kDoesNotExist), HasSubstr("'?'"));
}

}  // namespace
}  // namespace zandrel
