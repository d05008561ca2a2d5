#include "caching/exportimport/transfer/failed_units.h"

#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A job that ended without an error of its own, or whose messages are gone, still leaves tiles missing. The unit is
// named by its whole block, not by the part of it that the run covers.
TEST(ReportFailedJob, AlwaysNamesTheUnitAndAReason) {
  ScriptedServer server;
  const std::string service = "/rest/services/Tools/GPServer";
  server.On(service, "{}");
  const auto job = [](std::string_view type, std::string_view text) {
    return JsonObject{{"messages", JsonArray{JsonObject{{"type", type}, {"description", text}}}}}.ToString();
  };
  server.On(service + "/jobs/failed", job("kelmJobMessageTypeError", "The disk is full."));
  server.On(service + "/jobs/timed-out", job("kelmJobMessageTypeInformative", "Start Time: now"));
  GPServer workers;
  ASSERT_OK(GPServer::Open(ServerConnection().At(server.Url()), "Tools", workers));

  const std::string unit = "Failed to export cache for 0.000000 -10.000000 10.000000 0.000000 at scale 5000";
  const struct {
    const char* job_id;
    std::vector<std::string> lines;
  } cases[] = {
      {"failed", {unit, "Export worker failed. The disk is full."}},
      {"timed-out", {unit, "Export worker failed. The job 'timed-out' did not finish. See the server's log."}},
      {"vanished",
       {unit + MessageText(Message::kCannotReadJobResult, "vanished"),
        "Export worker failed. The job 'vanished' did not finish. See the server's log."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job_id);
    const ComPtr<IGPMessages> messages = NewGPMessages();
    ReportFailedJob(kExportLines, {.scale = 5000, .outline = {0, -10, 10, 0}, .extent = {0, -10, 5, -5}}, workers,
                    c.job_id, *messages);
    std::vector<std::string> lines;
    for (const GPMessage& message : messages->All()) lines.push_back(message.text);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace zandrel
