#include "caching/tiles/scheduling/worker_job_errors.h"
#include "caching/tiles/worker/cooking_errors.h"
#include "caching/tiles/worker_document.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(WorkerDocument, TravelsWithoutBackslashesAndComesBackWhole) {
  const JsonObject document{{"path", R"(C:\maps\)"}, {"title", R"(§ 3 "a")"}};
  const std::string text = WorkerDocument::Encode(document);
  EXPECT_EQ(text, R"({"path":"C:§§maps§\","title":"§u00a7 3 \"a\""})");

  JsonObject read;
  ASSERT_OK(JsonObject::Parse(WorkerDocument::Decode(text), read));
  EXPECT_EQ(read.ToString(), document.ToString());
}

TEST(CookingErrors, NameTheKindAndTheLayer) {
  EXPECT_EQ(FormatCookingErrors({{.description = "A", .layer = "Roads"},
                                 {.description = "B", .layer = "", .is_data_access = true},
                                 {.kind = CookingError::Kind::kOutput, .description = "C"}}),
            "TilesWorker: Drawing failure, layer = Roads, error string = A§"
            "TilesWorker: Data access failure, layer = None, error string = B§"
            "TilesWorker: Output failure, error string = C");
}

TEST(WorkerJobErrors, GoToTheTaskAndTheUser) {
  const struct {
    std::vector<std::string> job_errors;
    std::string task_error;
    std::vector<std::string> told;
  } cases[] = {
      {{"Failed to execute (Manage Map Cache Tiles Worker).", "FAILED."}, "", {}},
      {{"It's", "gone"}, "Failed to cache extent: E It''s gone", {"Failed to cache extent: E It's gone"}},
      {{"TilesWorker: It's", "gone"}, "It''s", {"It''s", "Failed to cache extent: E gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job_errors.front());
    std::vector<JobMessage> job_messages{{JobMessageType::kWarning, "Only a warning"}};
    for (const std::string& error : c.job_errors) job_messages.push_back({JobMessageType::kError, error});

    const ComPtr<IGPMessages> messages = NewGPMessages();
    std::string task_error;
    ReportWorkerJobErrors(job_messages, "E", task_error, *messages);
    std::vector<std::string> told;
    for (const GPMessage& message : messages->All()) told.push_back(message.text);
    EXPECT_EQ(task_error, c.task_error);
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace zandrel
