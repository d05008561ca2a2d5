#include <csignal>
#include <set>
#include <thread>

#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr int kHeartbeatSeconds = 1;

// A print that a client runs on the server, killed while it writes its file (or with the server too, which then
// starts again): the job fails, nothing under the print's name is left unless it is whole, and the same print then
// succeeds. The map's many points make an SVG of some megabytes, whose compressing takes long enough to be caught.
class KilledPrints : public ::testing::TestWithParam<bool> {
 protected:
  KilledPrints() : server_({{"workerHeartbeatSeconds", kHeartbeatSeconds}}) { server_.CreateMapService("Town"); }

  // The web map names the server's URL, which changes when the server starts again.
  std::vector<std::string> Arguments() const {
    std::string points;
    for (int i = 0; i < 20'000; ++i) {
      points += fmt::format(R"({}{{"geometry": {{"x": {}, "y": {}}}, "attributes": {{}}}})", i > 0 ? ", " : "",
                            (i * 7919) % 40'000, (i * 104'729) % 20'000);
    }
    const std::string web_map = fmt::format(R"({{
        "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                    "spatialReference": {{"wkid": 3857}}}}}},
        "exportOptions": {{"outputSize": [2000, 1000], "dpi": 96}},
        "operationalLayers": [{{"title": "Town", "url": "{}"}}, {{"title": "Notes", "featureCollection": {{"layers": [{{
          "layerDefinition": {{"drawingInfo": {{"renderer": {{"type": "simple", "symbol": {{"type": "kelmSMS",
            "style": "kelmSMSCircle", "color": [255, 0, 0], "size": 4}}}}}}}},
          "featureSet": {{"geometryType": "kelmGeometryPoint", "spatialReference": {{"wkid": 3857}},
            "features": [{}]}}}}]}}}}]}})",
                                            server_.RestUrl() + "/services/Town/MapServer", points);
    const FileSystemPath file = TestFolder() / "webmap.json";
    EXPECT_OK(file.Write(web_map));
    return {"Web_Map_as_JSON=@" + file.Text(), "Format=SVGZ", "Layout_Template=MAP_ONLY"};
  }

  FileSystemPath JobsFolder() const { return server_.Root() / "directories/tolvarjobs/exportwebmap_gpserver"; }

  std::set<std::string> Files() const {
    std::vector<FileSystemPath> files;
    if (JobsFolder().IsDirectory()) EXPECT_OK(JobsFolder().ListFilesRecursively(files));
    std::set<std::string> names;
    for (const FileSystemPath& file : files) names.insert(file.Text());
    return names;
  }

  // Waits, a millisecond at a time, for a file that is not among `known`.
  bool WaitForAFileBeyond(const std::set<std::string>& known) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Files() == known) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TestServer server_;
};

bool IsWholePrint(const std::string& file) {
  std::string svg;
  return SUCCEEDED(GunzipText(ReadTestFile(FileSystemPath(file)), svg)) && Trim(svg).ends_with("</svg>");
}

TEST_P(KilledPrints, LeaveNoBrokenFileAndPrintAgain) {
  const bool server_too = GetParam();
  std::vector<std::string> command{BuiltProgram("zandrel"), "run", "ExportWebMap", "--json"};
  const std::vector<std::string> arguments = Arguments();
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.insert(command.end(), {"--server", server_.Root().Text()});

  // Stopped as soon as a file of its own shows; one that had written its print whole by then is let go on.
  std::unique_ptr<Process> client;
  std::set<std::string> earlier;
  for (int tried = 0; tried < 5 && !client; ++tried) {
    earlier = Files();
    auto started = std::make_unique<Process>(command);
    ASSERT_TRUE(WaitForAFileBeyond(earlier)) << started->Err();
    started->Signal(SIGSTOP);
    const std::set<std::string> files = Files();
    if (std::ranges::any_of(files, [&](const std::string& file) {
          return !earlier.contains(file) && file.ends_with(".svgz") && IsWholePrint(file);
        })) {
      started->Signal(SIGCONT);
      ASSERT_EQ(started->Wait().exit_status, 0) << started->Err();
    } else {
      client = std::move(started);
    }
  }
  ASSERT_TRUE(client) << "Each print had ended before its client could be stopped.";
  if (server_too) server_.Stop(SIGKILL);
  client->Signal(SIGKILL);
  client->Wait();
  if (server_too) server_.Start();

  std::string job;
  for (const std::string& file : Files()) {
    if (earlier.contains(file)) continue;
    EXPECT_TRUE(!file.ends_with(".svgz") || IsWholePrint(file)) << file << " is not a whole print.";
    job = FileSystemPath(file).Parent().Parent().FileName();
  }
  const JobOutcome outcome = server_.WaitForJob(job);
  EXPECT_EQ(outcome.status, JobStatus::kFailed);
  EXPECT_THAT(outcome.messages, ::testing::HasSubstr(server_too ? "The server stopped" : "stopped answering"));
  EXPECT_THAT(outcome.results, ::testing::IsEmpty());

  const ToolOutcome rerun = server_.RunInside("ExportWebMap", Arguments());
  ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
  EXPECT_TRUE(IsWholePrint(rerun.Output("Output_File")));
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, KilledPrints, ::testing::Bool());

}  // namespace
}  // namespace zandrel
