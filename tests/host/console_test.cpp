#include "host/console.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kErase[] = "\r\x1b[K";

struct Screen {
  std::string written;
  ComPtr<Console> console;

  explicit Screen(bool shows_progress)
      : console(MakeComObject<Console>(shows_progress, [this](std::string_view text) { written += text; })) {}
  std::string Take() { return std::exchange(written, {}); }
};

GPMessage Line(std::string text) { return {GPMessageType::kInformative, 0, std::move(text)}; }

TEST(Console, ShowsTheProgressorOnOneLineOnlyWhereAPersonReadsIt) {
  Screen terminal(true);
  terminal.console->SetMessage("Creating service definition...");
  EXPECT_EQ(terminal.Take(), "\rCreating service definition...\x1b[K");
  terminal.console->Show(0, 100);
  terminal.console->SetPosition(45);
  EXPECT_THAT(terminal.Take(), EndsWith("\r[###########              ]  45% Creating service definition...\x1b[K"));
  // A message goes above the line, which comes back under it.
  terminal.console->Print(0, Line("Copying the data."));
  EXPECT_EQ(terminal.Take(), std::string(kErase) + "Copying the data.\n" +
                                 "\r[###########              ]  45% Creating service definition...\x1b[K");
  terminal.console->HideProgress();
  EXPECT_EQ(terminal.Take(), kErase);

  // Not a terminal, or JSON asked for: the messages alone.
  Screen log(false);
  log.console->SetMessage("Creating service definition...");
  log.console->Show(0, 100);
  log.console->SetPosition(45);
  log.console->Print(0, Line("Copying the data."));
  log.console->HideProgress();
  EXPECT_EQ(log.Take(), "Copying the data.\n");
}

// A server tool's progress lines are added once and then rewritten: on a terminal they move the progress line.
TEST(Console, MovesTheProgressLineWithTheLinesThatATaskRewrites) {
  Screen terminal(true);
  terminal.console->Print(0, Line("Finished:: 2 percent"));
  terminal.console->Print(1, Line("Estimated Time Remaining: 40 sec"));
  EXPECT_EQ(terminal.Take(), "Finished:: 2 percent\nEstimated Time Remaining: 40 sec\n");
  terminal.console->Print(0, Line("Finished:: 60 percent"));
  terminal.console->Print(1, Line("Estimated Time Remaining: 10 sec"));
  const std::string moved = terminal.Take();
  EXPECT_THAT(moved, Not(HasSubstr("\n")));
  EXPECT_THAT(moved, EndsWith("\r[###############          ]  60% Estimated Time Remaining: 10 sec\x1b[K"));
  // An error that takes the place of a parameter's warning is printed all the same.
  terminal.console->Print(2, {GPMessageType::kWarning, 0, "The name is long."});
  EXPECT_THAT(terminal.Take(), HasSubstr("warning: The name is long.\n"));
  terminal.console->Print(2, {GPMessageType::kError, 0, "The name is taken."});
  EXPECT_THAT(terminal.Take(), HasSubstr("error: The name is taken.\n"));

  Screen log(false);
  log.console->Print(0, Line("Finished:: 2 percent"));
  log.console->Print(0, Line("Finished:: 60 percent"));
  EXPECT_EQ(log.Take(), "Finished:: 2 percent\nFinished:: 60 percent\n");
}

}  // namespace
}  // namespace zandrel
