/*
 * Plays a server that fails on cue and checks how the callers cope: how often they try again, how
 * long they wait, and what they log and report. The fixture scripts the answers by path, opens a
 * connection and the caching tools with them, and each test then replaces the answers it needs.
 * Waits run on a fake clock, whose elapsed time adds up over a whole test.
 */
#include "module/hosting/admin_connection.h"
#include "module/hosting/job_retry.h"
#include "module/hosting/status_updates.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "support/captured_log.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Answer = ScriptedServer::Answer;
using Request = ScriptedServer::Request;

const std::string kTools = "/x/rest/services/System/CachingTools/GPServer";

class UnreliableServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.On("/x/admin", R"({"isAdministrator": true})");
    server_.On(kTools, "{}");
    ASSERT_OK(ServerConnection::Open(name_, connection_));
    ASSERT_OK(GetCachingToolsGPServer(connection_, tools_));
  }

  // The counter lives in the copied lambda, so it runs on from request to request: with 2 failures
  // the answers are 503, 503, then 200 for good. Calling this again for the same path starts a new
  // count.
  void FailFirst(int failures, const std::string& path, const std::string& body) {
    server_.On(path, [=](const Request&) mutable { return Answer{body, failures-- > 0 ? 503 : 200}; });
  }

  FakeClock clock_;
  CapturedLog log_;
  ScriptedServer server_;
  // Built from server_, so it has to be declared after it.
  ServerConnectionName name_{server_.Url("/x"), ExternalIdentity(server_.Url(), {"token"})};
  ServerConnection connection_;
  GPServer tools_;
  ComPtr<IGPMessages> messages_ = NewGPMessages();
};

TEST_F(UnreliableServer, ConnectingIsTriedFourTimes) {
  ServerAdmin admin;
  FailFirst(4, "/x/admin", R"({"isAdministrator": true})");
  EXPECT_EQ(ConnectAsAdminWithRetry(name_, admin), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "ERROR: unable to establish connection to the server.");
  EXPECT_FALSE(admin.Connection().IsOpen());
  // Four failures at 5 s each make 20 s, so the last try is followed by a wait too. The next call
  // fails three times and adds 15 s, which gives 35 s.
  EXPECT_EQ(clock_.Elapsed(), 20s);
  EXPECT_EQ(std::ranges::count(log_.Records(), LogCode::kWarning, &LogRecord::code), 4);

  FailFirst(3, "/x/admin", R"({"isAdministrator": true})");
  EXPECT_OK(ConnectAsAdminWithRetry(name_, admin));
  EXPECT_EQ(clock_.Elapsed(), 35s);

  server_.On("/x/admin", R"({"isAdministrator": false})");
  // Here the server answers, but the account is no administrator, which gets a message of its own.
  EXPECT_EQ(ConnectAsAdmin(name_, admin), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "ERROR: unable to establish administrative connection to the server.");
}

TEST_F(UnreliableServer, JobCallsAreTriedFiveTimes) {
  std::string job_id;
  FailFirst(2, kTools + "/Task/submitJob", R"({"jobId": "j1"})");
  ASSERT_OK(SubmitJobWithRetry(tools_, "Task", {"a", 4, {}}, *messages_, job_id));
  EXPECT_EQ(job_id, "j1");
  // Two failures at 500 ms each. The next call fails all five times and adds 2500 ms, which gives
  // 3500 ms; it leaves job_id alone and adds a message, while a call that succeeds in the end adds
  // none.
  EXPECT_EQ(clock_.Elapsed(), 1000ms);
  EXPECT_EQ(messages_->Count(), 0);

  FailFirst(5, kTools + "/Task/submitJob", R"({"jobId": "j2"})");
  EXPECT_EQ(SubmitJobWithRetry(tools_, "Task", {}, *messages_, job_id), E_FAIL);
  EXPECT_EQ(job_id, "j1");
  EXPECT_EQ(clock_.Elapsed(), 3500ms);
  EXPECT_EQ(messages_->All().at(0).code, 1444);

  JobStatus status = JobStatus::kNew;
  // Nine failures span two calls: the first uses up five and gives up, the second meets the other
  // four and succeeds on its fifth and last try.
  FailFirst(9, kTools + "/jobs/j1/status", R"({"status": "kelmJobCancelling"})");
  EXPECT_EQ(GetJobStatusWithRetry(tools_, "j1", status), E_FAIL);
  EXPECT_THAT(log_.Text(), HasSubstr("The status of the job 'j1'"));
  ASSERT_OK(GetJobStatusWithRetry(tools_, "j1", status));
  EXPECT_EQ(status, JobStatus::kCancelling);
}

TEST_F(UnreliableServer, StarvationBeginsAboveATenthOfTheInstances) {
  const std::string statistics = "/x/admin/services/System/CachingTools.GPServer/statistics";
  bool starved = false;
  // With the last argument true the answer is yes, although no statistics have been scripted yet,
  // and nothing is logged.
  ASSERT_OK(CheckCachingToolsStarvation(connection_, starved, true));
  EXPECT_TRUE(starved);

  for (const int free : {1, 2}) {
    server_.On(statistics, JsonObject{{"summary", JsonObject{{"max", 10}, {"free", free}}}}.ToString());
    ASSERT_OK(CheckCachingToolsStarvation(connection_, starved, false));
    // A tenth of 10 instances is 1, so 1 free instance is still at the limit and 2 are above it.
    EXPECT_EQ(starved, free == 2);
  }
  EXPECT_EQ(log_.Text(), "Starvation detected: freeInstances = 2, maxInstances = 10\n");

  int maximum = 7;
  server_.On(statistics, "{}");
  ASSERT_OK(GetCachingToolsStatistics(connection_, maximum));
  // Statistics without a summary set the count to 0 and do not leave the old 7 in place.
  EXPECT_EQ(maximum, 0);
}

TEST_F(UnreliableServer, AMasterThatGivesUpCancelsEveryWorkerThoughOneCancelFails) {
  // Only b has an answer scripted, so cancelling a fails. Neither that nor the empty id may keep b
  // from being cancelled, and the call as a whole still succeeds.
  server_.On(kTools + "/jobs/b/cancel", "{}");
  EXPECT_OK(MarkJobFailedAndCancelJobs(nullptr, {1000}, "run", &tools_, {"a", "", "b"}, *messages_));
  EXPECT_EQ(server_.Requests(kTools + "/jobs/a/cancel").size(), 1U);
  EXPECT_EQ(server_.Requests(kTools + "/jobs/b/cancel").size(), 1U);
}

TEST_F(UnreliableServer, AnotherAddressOfTheServerGetsTheSameToken) {
  ScriptedServer alias;
  alias.On(kTools, "{}");
  ASSERT_OK(GPServer::Open(connection_.At(alias.Url("/x")), kCachingTools, tools_));
  EXPECT_EQ(alias.Requests(kTools).at(0).authorization, "Bearer token");
  // The host becomes this machine's name and port 6443 becomes 9443, while the path stays.
  EXPECT_EQ(RewriteUrlForWinExtMachine("https://pod:6443/x"), "https://" + MachineName() + ":9443/x");
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
