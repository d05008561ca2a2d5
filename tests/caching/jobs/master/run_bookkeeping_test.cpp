#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/level_tally.h"
#include "caching/jobs/master/progress_lines.h"
#include "caching/jobs/master/run_records.h"
#include "support/fake_clock.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;

TEST(ProgressLines, AreRewrittenInPlaceAndCountPast32Bits) {
  FakeClock clock;
  const ComPtr<IGPMessages> messages = NewGPMessages();
  ProgressLines progress(*messages, 10'000'000'000);
  progress.Show();
  messages->AddMessage("Between");
  progress.AddFinishedTiles(7'500'000'000);
  Sleep(91s);
  progress.ShowIfChanged();
  Sleep(1h);
  progress.ShowIfChanged();

  const auto says = [](const char* text) { return Field(&GPMessage::text, text); };
  EXPECT_THAT(messages->All(),
              ElementsAre(says("Finished:: 75 percent"), says("Estimated Time Remaining: 30 sec"), says("Between")));
}

// The count starts at 1, so that a run of 50 tiles ends at 102 percent.
TEST(ProgressLines, GoOnPastTheEstimateUnlessHeldBack) {
  const auto says = [](const char* text) { return ElementsAre(Field(&GPMessage::text, text)); };
  const ComPtr<IGPMessages> messages = NewGPMessages();
  ProgressLines progress(*messages, 50, {.time_line = false});
  progress.Show();
  EXPECT_THAT(messages->All(), says("Finished:: 2 percent"));
  progress.AddFinishedTiles(50);
  progress.Show();
  EXPECT_THAT(messages->All(), says("Finished:: 102 percent"));

  const ComPtr<IGPMessages> held = NewGPMessages();
  ProgressLines held_back(*held, 50, {.time_line = false, .percent_past_estimate = 99});
  held_back.AddFinishedTiles(50);
  held_back.Show();
  EXPECT_THAT(held->All(), says("Finished:: 99 percent"));
  held_back.ShowFinal();
  EXPECT_THAT(held->All(), says("Finished:: 100 percent"));

  const ComPtr<IGPMessages> none = NewGPMessages();
  ProgressLines nothing_to_do(*none, 0, {.time_line = false});
  nothing_to_do.Show();
  EXPECT_THAT(none->All(), says("Finished:: 100 percent"));
}

TEST(LevelTally, RemembersAFailure) {
  LevelTally tally;
  EXPECT_TRUE(tally.CountSubmitted(3));
  EXPECT_FALSE(tally.CountSubmitted(3));
  EXPECT_TRUE(tally.CountSubmitted(4));
  tally.CountEnded(3, /*failed=*/true);
  EXPECT_EQ(tally.Status(4), "PROCESSING");
  tally.CountEnded(3, /*failed=*/false);
  tally.CountEnded(4, /*failed=*/false);
  EXPECT_EQ(tally.Status(3), "PARTIALERROR");
  EXPECT_EQ(tally.Status(4), "DONE");
}

TEST(LevelSelection, AWorkerTakesTheNearestLevelWithTheSameWholePart) {
  const TileCacheInfo scheme{.lods = {{0, 18055.9548, 1}, {1, 0.5, 1}, {2, 0.25, 1}}};
  EXPECT_EQ(FindWorkerLevel(scheme, 18055.954822), 0);
  EXPECT_EQ(FindWorkerLevel(scheme, 18056.1), std::nullopt);
  EXPECT_EQ(FindWorkerLevel(scheme, 0.5), 1);
  EXPECT_EQ(FindWorkerLevel(scheme, 0.26), 2);
}

TEST(RetryStatusWrite, TriesAgainAtOnceAndThenWaits) {
  const struct {
    int failures, calls;
    Duration waited;
    HRESULT result;
  } cases[] = {{1, 2, 0s, S_OK}, {2, 3, 3s, S_OK}, {99, 16, 45s, E_DISKFULL}};
  for (const auto& c : cases) {
    FakeClock clock;
    int calls = 0;
    EXPECT_EQ(RetryStatusWrite([&] { return ++calls <= c.failures ? E_DISKFULL : S_OK; }), c.result);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(clock.Elapsed(), c.waited);
  }
}

}  // namespace
}  // namespace zandrel
