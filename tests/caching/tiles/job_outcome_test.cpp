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

// What becomes of a unit whose job ended, for either kind of service and in each part of a run. The worker of job 7
// said why in its messages, and its results cannot be read; job 8 was stopped once it had done its unit.
TEST(JobOutcome, FollowsTheJobsStatusAndTheKindOfService) {
  const struct {
    const char* service;
    JobStatus status;
    Phase phase;
    const char* outcome;  // Nothing when the unit's task is to stay open.
    bool told_cancelled = false;
    const char* job_id = "7";
  } cases[] = {
      {"City/Roads:MapServer", JobStatus::kSucceeded, Phase::kCycle, "Failed"},
      {"City/Roads:MapServer", JobStatus::kTimedOut, Phase::kFinalWait, "Failed"},
      {"City/Roads:MapServer", JobStatus::kCancelled, Phase::kCycle, "Cancelled", true},
      {"City/Roads:MapServer", JobStatus::kCancelling, Phase::kCancelled, "Cancelled", true},
      {"City/Roads:MapServer", JobStatus::kDeleted, Phase::kCancelled, "Deleted"},
      {"City/Roads:MapServer", JobStatus::kCancelled, Phase::kCycle, "Cancelled", true, "8"},
      // An image service's run goes by the job's results until it is cancelled itself.
      {"City/Ortho:ImageServer", JobStatus::kCancelling, Phase::kCycle, "Failed"},
      {"City/Ortho:ImageServer", JobStatus::kDeleting, Phase::kFinalWait, "Failed"},
      {"City/Ortho:ImageServer", JobStatus::kCancelled, Phase::kCycle, "Succeeded", false, "8"},
      {"City/Ortho:ImageServer", JobStatus::kDeleted, Phase::kFinalWait, "Succeeded", false, "8"},
      {"City/Ortho:ImageServer", JobStatus::kCancelled, Phase::kCancelled, nullptr},
      {"City/Ortho:ImageServer", JobStatus::kCancelled, Phase::kCancelled, nullptr, false, "8"},
      {"City/Ortho:ImageServer", JobStatus::kDeleted, Phase::kCancelled, "Failed"},
  };
  FakeClock clock;
  ScriptedServer server;
  const std::string tools = "/rest/services/Tools/GPServer";
  server.On(tools, "{}");
  server.On(tools + "/jobs/7",
            R"({"messages": [{"type": "kelmJobMessageTypeError", "description": "TilesWorker: the map's layer is gone"},
                             {"type": "kelmJobMessageTypeError", "description": "Failed."}]})");
  server.On(tools + "/jobs/8", R"({"messages": [{"type": "kelmJobMessageTypeInformative", "description": "Done."}]})");
  server.On(tools + "/jobs/8/results", R"({"results": [{"paramName": "out_num_tiles", "dataType": "long", "value": 4},
                                                       {"paramName": "out_new_size", "dataType": "double", "value": 2.5}]})");

  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.service << " " << static_cast<int>(c.status) << " "
                                      << static_cast<int>(c.phase));
    const ComPtr<IGPMessages> messages = NewGPMessages();
    TileJobContext context({.service = c.service}, *messages);
    ASSERT_OK(GPServer::Open(ServerConnection().At(server.Url()), "Tools", context.workers));

    const JobRecord job{.unit = {.level = 1, .scale = 500000, .tile_count = 4, .extent = {0, 0, 25000, 25000}},
                        .job_id = c.job_id};
    const std::optional<UnitOutcome> outcome = EvaluateJob(context, job, c.status, c.phase);
    if (!c.outcome) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_TRUE(messages->All().empty());
      continue;
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, c.outcome);
    if (outcome->Succeeded()) {
      EXPECT_EQ(outcome->error, "");
      EXPECT_EQ(outcome->tiles, 4);
      EXPECT_EQ(outcome->new_size, 2.5);
      EXPECT_TRUE(messages->All().empty());
      continue;
    }
    EXPECT_EQ(outcome->error, c.job_id == std::string_view("7") ? "the map''s layer is gone" : "");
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
