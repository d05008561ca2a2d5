/*
 * Runs a job loop against scripted jobs and a fake clock, and compares the events, the time waited
 * and the result with a table. RecordingLoop hands out a set number of units and writes down
 * submissions, ends and progress showings in the order in which the base class calls it.
 * ScriptJobs gives the answers that decide when a job ends. A change in when the loop asks,
 * refills or waits therefore shows up as a different string or time.
 */
#include "caching/jobs/master/job_loop.h"

#include <atomic>

#include "platform/framework/text/text.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;

// Writes down what happens: "+2" for a submission, "-2" for a job that succeeded, "!2" for one that did not, and "|"
// for each showing of the progress.
class RecordingLoop final : public JobLoop {
 public:
  using JobLoop::JobLoop;

  int units = 0;
  HRESULT after_last_unit = S_FALSE;
  int instance_maximum = 0;
  bool stops_at_running_job = false;
  std::vector<std::string> events;

 private:
  // The count goes below zero once the units are used up, and each later call gives
  // after_last_unit again.
  HRESULT Next(JobRecord&) override { return units-- > 0 ? S_OK : after_last_unit; }
  HRESULT AfterSubmit(const JobRecord& job) override { return Note("+" + job.job_id); }
  HRESULT OnEnded(const JobRecord& job, JobStatus status) override {
    return Note((status == JobStatus::kSucceeded ? "-" : "!") + job.job_id);
  }
  // The loop begins with its concurrency of 2 and fills up once it has read a higher maximum: with
  // 3, "+3" follows the first "|" while jobs 1 and 2 are still in flight.
  HRESULT ReadInstanceMaximum(int& maximum) override {
    maximum = instance_maximum;
    return S_OK;
  }
  bool OnRunning(const JobRecord&) override { return !stops_at_running_job; }
  void ShowProgress() override { events.emplace_back("|"); }

  HRESULT Note(std::string event) {
    events.push_back(std::move(event));
    return S_OK;
  }
};

// Job 1 is still running when it is first asked, the status of job 4 cannot be read, and the others succeed at once.
void ScriptJobs(ScriptedServer& server) {
  const std::string service = "/rest/services/Tools/GPServer";
  const auto status = [](std::string_view word) { return JsonObject{{"status", word}}.ToString(); };
  const auto counter = [] { return std::make_shared<std::atomic<int>>(); };
  server.On(service, "{}");
  // The counter is new with each call of ScriptJobs, so the ids start at 1 for each row of the
  // table, whose events rely on this.
  server.On(service + "/Work/submitJob", [submitted = counter()](const auto&) {
    return ScriptedServer::Answer{JsonObject{{"jobId", std::to_string(++*submitted)}}.ToString()};
  });
  server.On(service + "/jobs/1/status", [status, asked = counter()](const auto&) {
    return ScriptedServer::Answer{status(++*asked == 1 ? "kelmJobExecuting" : "kelmJobSucceeded")};
  });
  for (const char* job : {"2", "3"}) server.On(service + "/jobs/" + job + "/status", status("kelmJobSucceeded"));
  for (const char* job : {"1", "2"}) server.On(service + "/jobs/" + job + "/cancel", "{}");
}

TEST(JobLoop, KeepsItsJobsInFlightUntilTheUnitsEnd) {
  // The first fields are given by position, so in the E_DISKFULL row the first value is the result
  // of Run and the second what Next returns after the last unit.
  const struct {
    const char* events;
    int units;
    Duration waited;
    HRESULT result = S_OK;
    HRESULT after_last_unit = S_FALSE;
    int instance_maximum = 2;
    bool cancelled = false;
    bool polls_replacements_at_once = false;
    bool stops_at_running_job = false;
  } cases[] = {
      {"| |", 0, 0s},
      {"+1 | | -1 |", 1, 500ms},
      {"+1 +2 | -2 +3 | -1 | -3 |", 3, 1s},
      {"+1 +2 | -2 +3 | -1 +4 -3 | !4 |", 4, 3500ms},
      {.events = "+1 +2 | +3 -2 | -1 -3 |", .units = 3, .waited = 500ms, .instance_maximum = 3},
      // The job that takes the place of job 2 is asked in the same pass, and when it has ended the units are used up.
      {.events = "+1 +2 | -2 +3 -3 | -1 |", .units = 3, .waited = 500ms, .polls_replacements_at_once = true},
      // Job 2 is asked only once job 1 no longer runs.
      {.events = "+1 +2 | | -1 +3 -2 | -3 |", .units = 3, .waited = 1s, .stops_at_running_job = true},
      {"+1 +2 | -2", 2, 500ms, E_DISKFULL, E_DISKFULL},
      {.events = "+1 +2 |", .units = 3, .waited = 500ms, .result = E_ABORT, .cancelled = true},
      {.events = "+1 | |", .units = 1, .waited = 500ms, .result = E_ABORT, .cancelled = true},
  };
  // While units remain the loop waits before it asks; once they are used up it asks at once and
  // waits between passes. So in "+1 | | -1 |" job 1 is asked at 0 and 0.5 s. In the row with "!4",
  // passes come at 0.5 and 1 s, and job 4 is then asked at 1 s and five more times, half a second
  // apart, which ends at 3.5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    ScriptedServer server;
    ScriptJobs(server);
    const ServerConnection connection = ServerConnection().At(server.Url());
    GPServer workers;
    ASSERT_OK(GPServer::Open(connection, "Tools", workers));

    FakeClock clock;
    const ComPtr<IGPMessages> messages = NewGPMessages();
    const auto cancel = MakeComObject<CancelTracker>();
    if (c.cancelled) cancel->Cancel();
    ProgressLines progress(*messages, 1);
    RecordingLoop loop({connection, workers, progress, *messages, cancel.Get()},
                       {.worker_tool = "Work",
                        .poll_interval = 10s,
                        .thread_count = kAllInstances,
                        .concurrency = 2,
                        .polls_replacements_at_once = c.polls_replacements_at_once});
    loop.units = c.units;
    loop.after_last_unit = c.after_last_unit;
    loop.instance_maximum = c.instance_maximum;
    loop.stops_at_running_job = c.stops_at_running_job;

    EXPECT_EQ(loop.Run(), c.result);
    EXPECT_EQ(Join(loop.events, " "), c.events);
    EXPECT_EQ(clock.Elapsed(), c.waited);
    // An error from Next ends the run without cancelling job 1; a cancelled tracker sends the
    // request.
    EXPECT_EQ(server.Requests("/rest/services/Tools/GPServer/jobs/1/cancel").size(), c.cancelled ? 1 : 0);
  }
}

// The waits grow with the job's age, from half a second up to the poll interval.
TEST(JobLoop, AsksAYoungJobSoonAndAnOldOneOncePerInterval) {
  ScriptedServer server;
  const std::string service = "/rest/services/Tools/GPServer";
  server.On(service, "{}");
  server.On(service + "/Work/submitJob", JsonObject{{"jobId", "1"}}.ToString());
  server.On(service + "/jobs/1/status", [asked = std::make_shared<std::atomic<int>>()](const auto&) {
    return ScriptedServer::Answer{
        JsonObject{{"status", ++*asked < 8 ? "kelmJobExecuting" : "kelmJobSucceeded"}}.ToString()};
  });
  const ServerConnection connection = ServerConnection().At(server.Url());
  GPServer workers;
  ASSERT_OK(GPServer::Open(connection, "Tools", workers));
  FakeClock clock;
  const ComPtr<IGPMessages> messages = NewGPMessages();
  ProgressLines progress(*messages, 1);
  RecordingLoop loop({connection, workers, progress, *messages, nullptr},
                     {.worker_tool = "Work", .poll_interval = 10s, .concurrency = 1});
  loop.units = 1;

  // Asked after 0.5, 0.5, 1, 2, 4, 8, 10 and 10 s.
  EXPECT_OK(loop.Run());
  EXPECT_EQ(server.Requests(service + "/jobs/1/status").size(), 8);
  // A wait equals the time waited so far, but at least 0.5 s and at most the interval of 10 s.
  // Before the sixth wait that is 8 s, before the seventh 16 s, which is capped: 0.5 + 0.5 + 1 + 2
  // + 4 + 8 + 10 + 10 = 36.
  EXPECT_EQ(clock.Elapsed(), 36s);
}

}  // namespace
}  // namespace zandrel
