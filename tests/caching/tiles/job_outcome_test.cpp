#include "caching/tiles/scheduling/unit_outcome.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;
using Phase = JobLoop::Phase;

// What becomes of a unit whose job ended without results, for either kind of service and in each part of a run. The
// worker said why in its messages; the results of job 7 cannot be read.
TEST(JobOutcome, FollowsTheJobsStatusAndTheKindOfService) {
  const struct {
    const char* service;
    JobStatus status;
    Phase phase;
    const char* outcome;  // Nothing when the unit's task is to stay open.
    bool told_cancelled = false;
  } cases[] = {
      {"City/Roads:MapServer", JobStatus::kSucceeded, Phase::kCycle, "Failed"},
      {"City/Roads:MapServer", JobStatus::kTimedOut, Phase::kFinalWait, "Failed"},
      {"City/Roads:MapServer", JobStatus::kCancelled, Phase::kCycle, "Cancelled", true},
      {"City/Roads:MapServer", JobStatus::kCancelling, Phase::kCancelled, "Cancelled", true},
      {"City/Roads:MapServer", JobStatus::kDeleted, Phase::kCancelled, "Deleted"},
      // A job that stopped without finishing its unit has not succeeded, whoever stopped it.
      {"City/Ortho:ImageServer", JobStatus::kCancelling, Phase::kCycle, "Cancelled", true},
      {"City/Ortho:ImageServer", JobStatus::kDeleting, Phase::kFinalWait, "Deleted"},
      {"City/Ortho:ImageServer", JobStatus::kCancelled, Phase::kCancelled, nullptr},
      {"City/Ortho:ImageServer", JobStatus::kDeleted, Phase::kCancelled, "Failed"},
  };
  FakeClock clock;
  ScriptedServer server;
  const std::string tools = "/rest/services/Tools/GPServer";
  server.On(tools, "{}");
  server.On(tools + "/jobs/7",
            R"({"messages": [{"type": "kelmJobMessageTypeError", "description": "TilesWorker: the map's layer is gone"},
                             {"type": "kelmJobMessageTypeError", "description": "Failed."}]})");
  const JobRecord job{.unit = {.level = 1, .scale = 500000, .tile_count = 4, .extent = {0, 0, 25000, 25000}},
                      .job_id = "7"};

  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.service << " " << static_cast<int>(c.status) << " "
                                      << static_cast<int>(c.phase));
    const ComPtr<IGPMessages> messages = NewGPMessages();
    TileJobContext context({.service = c.service}, *messages);
    ASSERT_OK(GPServer::Open(ServerConnection().At(server.Url()), "Tools", context.workers));

    const std::optional<UnitOutcome> outcome = EvaluateJob(context, job, c.status, c.phase);
    if (!c.outcome) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_TRUE(messages->All().empty());
      continue;
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, c.outcome);
    EXPECT_EQ(outcome->error, "the map''s layer is gone");
    EXPECT_EQ(outcome->tiles, 0);
    const auto code = static_cast<int>(Message::kWorkerJobCancelled);
    EXPECT_EQ(std::ranges::count(messages->All(), code, &GPMessage::code), c.told_cancelled ? 1 : 0);
    if (c.told_cancelled) {
      EXPECT_THAT(messages->All(), Contains(Field(&GPMessage::text, HasSubstr("'maxTimeForWorkerJob' = <-1.000000>"))));
    }
  }
}

}  // namespace
}  // namespace zandrel
