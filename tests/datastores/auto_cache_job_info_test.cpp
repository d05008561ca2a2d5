/*
 * Tests the file in which a job records that it is at work. AutoCacheJobInfo has to connect as
 * administrator before it can write the file, and the end of its life decides whether the file
 * stays, so the tests look for the file after the inner block has closed.
 */
#include "datastores/auto_cache_job_info.h"

#include "platform/client/admin/enter_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

class JobLog : public ::testing::Test {
 protected:
  static constexpr char kService[] = "System/PublishingTools";

  JobLog() { EXPECT_OK(EnterServerEnvironment(server_.Root(), {.job_id = ended_job_})); }

  TestServer server_;
  // Runs a job on server_, so it has to be declared after it. The constructor then makes this
  // finished job the current one.
  const std::string ended_job_ = server_.RunJob("PublishingTools", "AvailableFonts").id;
  const FileSystemPath file_ = TestFolder() / "jobInfoLog";
};

TEST_F(JobLog, RecordsTheCurrentJobForAsLongAsItLives) {
  {
    AutoCacheJobInfo info(file_, kService);
    EXPECT_EQ(info.CreateGpJobLogFile(), E_FAIL);
    ASSERT_OK(info.SelfConnectAsAdmin());
    ASSERT_OK(info.CreateGpJobLogFile());
    JsonObject recorded;
    ASSERT_OK(JsonObject::ReadFile(file_, recorded));
    EXPECT_EQ(recorded["jobId"].Text(), ended_job_);
  }
  EXPECT_FALSE(file_.Exists());
}

TEST_F(JobLog, LeavesTheFileToAJobThatHasTakenItOver) {
  {
    AutoCacheJobInfo info(file_, kService);
    ASSERT_OK(info.SelfConnectAsAdmin());
    ASSERT_OK(info.CreateGpJobLogFile());
    // The file now names another job, so the object's end must leave it alone.
    ASSERT_OK(file_.Write(R"({"jobId": "next"})"));
  }
  EXPECT_TRUE(file_.Exists());
}

TEST_F(JobLog, DeletesTheFileOfAnotherOnlyWhenItsJobIsKnownToHaveEnded) {
  const struct {
    std::string content;
    bool has_ended;
  } cases[] = {
      {JsonObject{{"jobId", ended_job_}}.ToString(), true},
      {R"({"jobId": "unknown"})", false},
      {R"({"jobId": ""})", false},
      {"no JSON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_OK(file_.Write(c.content));
    {
      AutoCacheJobInfo info(file_, kService);
      // Starts as true, so that the false expected below has to come from the call, even when the
      // call fails.
      bool underway = true;
      ASSERT_OK(info.SelfConnectAsAdmin());
      EXPECT_EQ(SUCCEEDED(info.IsGpJobUnderway(underway)), c.has_ended);
      EXPECT_FALSE(underway);
    }
    EXPECT_EQ(file_.Exists(), !c.has_ended);
  }
}

}  // namespace
}  // namespace zandrel
