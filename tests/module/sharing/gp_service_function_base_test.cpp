/*
 * Checks that a message added through the tool base reaches the geoprocessing messages and, when a
 * sharing logger is set, the sharing log too. The tool type stands in for a running function by
 * setting the messages, logger and job name itself. Each log entry is one line of JSON, so a line
 * break inside a message does not split it.
 */
#include "module/sharing/gp_service_function_base.h"

#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"
#include "support/testing.h"

namespace zandrel {
namespace {

struct SharingTool : GPServiceFunctionBase {
  void Begin(IGPMessages* messages, CSharingLogger* logger) {
    messages_ = messages;
    sharing_logger_ = logger;
    job_name_ = "Roads";
  }
};

TEST(GPServiceFunctionBase, MirrorsEachMessageIntoTheSharingLog) {
  const ComPtr<IGPMessages> messages = NewGPMessages();
  CSharingLogger logger;
  ASSERT_OK(logger.Open(TestFolder() / "logs/sharing.log"));
  SharingTool tool;
  // Without a message list the call fails; without a logger, as below, it succeeds and only the
  // log entry is left out.
  EXPECT_EQ(tool.AddWarning("too early"), E_FAIL);
  tool.Begin(messages.Get(), nullptr);
  EXPECT_OK(tool.AddWarning("not logged"));

  tool.Begin(messages.Get(), &logger);
  EXPECT_OK(tool.AddWarning("two\nlines"));
  EXPECT_OK(tool.AddError("broken"));
  EXPECT_OK(tool.AddMessage(GPMessageType::kWarning, Message::kCancelled));
  EXPECT_OK(tool.AddResourceMessage(Message::kDefaultScales, "500"));

  std::vector<std::string> entries;
  for (const std::string& line : DelimitedList(ReadTestFile(TestFolder() / "logs/sharing.log"), '\n')) {
    JsonObject entry;
    ASSERT_OK(JsonObject::Parse(line, entry));
    entries.push_back(
        Join({entry["job"].Text(), entry["type"].Text(), entry["status"].Text(), entry["message"].Text()}, " "));
  }
  // Four entries against five messages, as the first message came before the logger. The error
  // code 80004005, which is E_FAIL, is added in the log only, and the cancelled message is logged
  // as type 6 although it was added as a warning.
  EXPECT_THAT(entries,
              ::testing::ElementsAre("Roads 2 3 two\nlines", "Roads 4 3 broken (80004005)",
                                     "Roads 6 3 The operation was cancelled.", "Roads 4 3 Default scales: 500"));
  ASSERT_EQ(messages->Count(), 5);
  EXPECT_EQ(messages->All()[2].text, "broken");
  EXPECT_TRUE(messages->All()[4].IsError());
}

}  // namespace
}  // namespace zandrel
