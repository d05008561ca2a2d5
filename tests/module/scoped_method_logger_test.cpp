/*
 * Checks that a ScopedMethodLogger writes a begin record when it is made and an end record when it
 * goes out of scope. Time comes from a fake clock, so the duration is exact.
 */
#include "module/scoped_method_logger.h"

#include "platform/framework/settings/environment.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::FieldsAre;

constexpr ServerLogger kLog{"Tool.Step"};

TEST(ScopedMethodLogger, BracketsAScopeWithItsDuration) {
  const FakeClock clock;
  const CapturedLog log;
  {
    const ScopedMethodLogger scope(kLog);
    Sleep(1500ms);
  }
  // Only the end record has a duration; the begin record leaves it empty.
  EXPECT_THAT(log.Records(),
              ElementsAre(FieldsAre(LogLevel::kScope, "Tool.Step", LogCode::kBegin, "Begin Tool.Step", std::nullopt),
                          FieldsAre(LogLevel::kScope, "Tool.Step", LogCode::kEnd, "End Tool.Step", 1500ms)));
}

TEST(ScopedMethodLogger, IsSilentWhenItsLevelIsNotLogged) {
  { const ScopedMethodLogger scope(kLog); }
  // Not even the log folder is created when nothing is to be logged.
  EXPECT_FALSE((UserStateFolder() / "logs").Exists());
}

}  // namespace
}  // namespace zandrel
