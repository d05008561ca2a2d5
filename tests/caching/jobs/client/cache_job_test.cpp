/*
 * Follows a submitted job against a scripted server and a fake clock, and checks the result, the
 * messages told, the progress shown and the time waited. SetUp opens the service and submits the
 * job; a test then scripts the status and message answers, calls Follow and looks at the outcome.
 * Status and messages are separate requests, each with its own list of answers. The clock and the
 * request counts run on through a test, so a second Follow adds to the numbers of the first.
 */
#include "caching/jobs/client/cache_job.h"

#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class Tracker final : public ComObject<ITrackCancel, IStepProgressor> {
 public:
  bool Continue() override { return !cancelled; }
  void Cancel() override { cancelled = true; }
  void Show(int, int) override {}
  void SetPosition(int position) override { positions.push_back(position); }
  void SetMessage(std::string_view text) override { message = text; }

  bool cancelled = false;
  std::vector<int> positions;
  std::string message;
};

JsonObject Line(const char* text) { return {{"type", "kelmJobMessageTypeInformative"}, {"description", text}}; }
JsonObject Error(const char* text) { return {{"type", "kelmJobMessageTypeError"}, {"description", text}}; }

// The server has no controllers service.
class CacheJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.On("/rest/info", "{}");
    server_.On(kService, "{}");
    server_.On(kService + "/Cook/submitJob", R"({"jobId": "j1"})");
    server_.On(kJob + "/cancel", "{}");
    ServerConnection connection;
    ASSERT_OK(ServerConnection::Open({server_.Url()}, connection));
    ASSERT_OK(job_.Open(connection, CachingService::kControllersOrTools, *messages_));
    ASSERT_OK(job_.Submit("Cook", "Cook Tiles", {}));
  }

  // One answer to each request, the last again and again. An empty one is a failure.
  void Script(const std::string& path, std::vector<std::string> answers) {
    // The counter sits behind a shared_ptr so that this non-mutable lambda can advance it and
    // copies of the lambda share one place. With three answers the fourth request reads index
    // min(3, 2) = 2. The list must not be empty, or size() - 1 wraps around.
    server_.On(path, [answers, next = std::make_shared<size_t>(0)](const ScriptedServer::Request&) {
      const std::string& body = answers[std::min((*next)++, answers.size() - 1)];
      return ScriptedServer::Answer{body, body.empty() ? 500 : 200};
    });
  }
  void Statuses(std::vector<std::string> names) {
    // An empty name stays empty, which Script turns into a 500 answer.
    for (std::string& name : names) name = name.empty() ? "" : JsonObject{{"status", "kelmJob" + name}}.ToString();
    Script(kJob + "/status", names);
  }
  void Messages(const std::vector<JsonArray>& lists) {
    std::vector<std::string> answers;
    for (const JsonArray& list : lists) answers.push_back(JsonObject{{"messages", list}}.ToString());
    Script(kJob, answers);
  }

  HRESULT Follow(const WaitRules& rules = {}) { return job_.Follow(rules, tracker_.Get(), *messages_); }
  std::vector<std::string> Told() const {
    std::vector<std::string> texts;
    for (const GPMessage& message : messages_->All()) texts.push_back(message.text);
    return texts;
  }

  const std::string kService = "/rest/services/System/CachingTools/GPServer";
  // Built from kService, so it has to be declared after it: members are initialized in the order
  // of declaration.
  const std::string kJob = kService + "/jobs/j1";
  FakeClock clock_;
  ScriptedServer server_;
  ComPtr<IGPMessages> messages_ = NewGPMessages();
  ComPtr<Tracker> tracker_ = MakeComObject<Tracker>();
  CacheJob job_;
};

TEST_F(CacheJobTest, FallsBackToTheToolsServiceAndShowsProgress) {
  Statuses({"Executing", "Executing", "Succeeded"});
  Messages({{Line("Finished:: 12 percent"), Line("Finished:: 45 percent"), Line("Estimated Time Remaining: 3 sec")},
            {Line("Finished:: many percent")},
            {Line("Finished:: 100 percent")}});
  EXPECT_OK(Follow());
  EXPECT_EQ(job_.Url(), server_.Url(kService + "/Cook Tiles/jobs/j1"));
  // The leading 0 comes before the first reading. Of 12 and 45 in one answer just the later is
  // shown, and "many" counts as 0.
  EXPECT_THAT(tracker_->positions, ElementsAre(0, 45, 0, 100));
  EXPECT_EQ(tracker_->message, "Estimated Time Remaining: 3 sec");
  EXPECT_EQ(clock_.Elapsed(), 2s);  // Waits of 0.5, 0.5 and 1 s, as long as the job has run.
}

TEST_F(CacheJobTest, RelaysEachErrorOnceWithoutTheClosingLines) {
  Statuses({"Executing", "Failed"});
  Messages({{Error("disk full")},
            {Error("disk full"), Error("gave up"), Error("Failed to execute (cook tiles)."), Error("FAILED.")}});
  // The second answer lists "disk full" again, and it must be told once. The closing lines are
  // matched without regard to case.
  EXPECT_EQ(Follow({.relay = RelayJobErrorsButClosingLines("Cook Tiles")}), E_FAIL);
  EXPECT_THAT(Told(), ElementsAre("disk full", "gave up"));
}

TEST_F(CacheJobTest, RepeatingErrorsMissesNoneThatComeJustBeforeTheEnd) {
  Statuses({"Executing", "Failed"});
  Messages({{Error("first")}, {Error("first")}, {Error("first"), Error("last")}});
  // The status is polled twice, at 0.5 and 1 s, but "last" stands in the third list. The messages
  // are therefore read once more after the end, and this reading adds only what is new.
  EXPECT_EQ(Follow({.interval = 3s, .repeats_messages = true}), E_FAIL);
  EXPECT_THAT(Told(), ElementsAre("first", "first", "last"));
  EXPECT_EQ(clock_.Elapsed(), 1s);
}

TEST_F(CacheJobTest, GivesUpOnlyAfterThirtyFailedPollsInARow) {
  std::vector<std::string> statuses(29);
  // The one readable status sets the count of failures back to zero, so 30 more are needed: 29 + 1
  // + 30 = 60 polls. The first six waits are 0.5 + 0.5 + 1 + 2 + 4 + 8 = 16 s and the other 54
  // take 10 s each, 556 s in all.
  statuses.insert(statuses.end(), {"Executing", ""});
  Statuses(statuses);
  Messages({{}});
  EXPECT_EQ(Follow(), E_FAIL);
  EXPECT_THAT(Told(), ElementsAre(MessageText(Message::kLostTrackOfJob)));
  // Sixty polls: six before the job is ten seconds old, then one every ten seconds.
  EXPECT_EQ(clock_.Elapsed(), 556s);
}

// Each is asked five times, half a second apart, after the first poll.
TEST_F(CacheJobTest, AServerThatIsGoneOrCannotRecordTheJobEndsTheWaitInSeconds) {
  const std::string unrecorded =
      JsonObject{{"error", JsonObject{{"code", 507}, {"message", "The end of the job 'j1' cannot be recorded."}}}}
          .ToString();
  server_.On(kJob + "/status", [&](const ScriptedServer::Request&) { return ScriptedServer::Answer{unrecorded, 507}; });
  EXPECT_EQ(Follow(), E_DISKFULL);
  EXPECT_THAT(Told(), ElementsAre("The server cannot record the job, so it cannot be followed. The end of the job 'j1' "
                                  "cannot be recorded."));
  EXPECT_EQ(server_.Requests(kJob + "/status").size(), 6);
  EXPECT_EQ(clock_.Elapsed(), 3s);

  // With a new log Told() starts empty; the clock is not set back, hence 3 + 3 = 6 s below.
  messages_ = NewGPMessages();
  server_.Stop();
  EXPECT_EQ(Follow(), E_CANNOTCONNECT);
  ASSERT_THAT(Told(), ::testing::SizeIs(1));
  EXPECT_THAT(Told()[0], ::testing::StartsWith("The server no longer answers, so the job cannot be followed. The "
                                               "request to " +
                                               server_.Url(kJob + "/status")));
  EXPECT_EQ(clock_.Elapsed(), 6s);
}

// Otherwise the wait goes on to the job's end, and relays what can be read later.
TEST_F(CacheJobTest, UnreadableMessagesEndTheWaitOnlyWhenTheyAreNeeded) {
  const std::string later = JsonObject{{"messages", JsonArray{Error("disk slow")}}}.ToString();
  Statuses({"Executing", "Executing", "Succeeded"});
  Script(kJob, {"", "", later});
  EXPECT_OK(Follow());
  EXPECT_THAT(Told(), ElementsAre("disk slow"));
  EXPECT_EQ(server_.Requests(kJob + "/status").size(), 3);
  EXPECT_EQ(clock_.Elapsed(), 2s);  // Waits of 0.5, 0.5 and 1 s, as long as the job has run.

  Statuses({"Executing", "Executing", "Succeeded"});
  Script(kJob, {"", later});
  // Here the first unreadable answer ends the wait: one more status request, 3 + 1 = 4, and one
  // more wait of 0.5 s. The job is not cancelled for it.
  EXPECT_TRUE(FAILED(Follow({.needs_messages = true})));
  EXPECT_EQ(server_.Requests(kJob + "/status").size(), 4);
  EXPECT_EQ(clock_.Elapsed(), 2500ms);
  EXPECT_THAT(Told(), ElementsAre("disk slow"));
  EXPECT_TRUE(server_.Requests(kJob + "/cancel").empty());
}

TEST_F(CacheJobTest, TellsCancellingFromFailure) {
  Statuses({"Cancelled"});
  Messages({{}});
  EXPECT_EQ(Follow(), E_FAIL);
  EXPECT_EQ(Follow({.aborts_with_job = true}), E_ABORT);
  // A job that was cancelled at the server needs no cancel request; one is sent when the tracker
  // is cancelled here.
  EXPECT_TRUE(server_.Requests(kJob + "/cancel").empty());

  tracker_->Cancel();
  EXPECT_EQ(Follow(), E_ABORT);
  EXPECT_EQ(server_.Requests(kJob + "/cancel").size(), 1);
}

}  // namespace
}  // namespace zandrel
