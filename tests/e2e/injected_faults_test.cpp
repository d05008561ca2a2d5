#include <functional>
#include <map>
#include <regex>

#include "e2e/staged_drafts.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/images/tile_codec.h"
#include "support/sample_data.h"
#include "support/stored_tiles.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A tool that is run with its first, second, third... file write, rename or HTTP call made to fail, until a run
// reaches no fault. Each run that reached one either fails and says why, or did all that a run should.
class InjectedFaults : public ::testing::Test {
 protected:
  struct Sweep {
    std::string tool;
    // The arguments of the run with the count; each run may have its own target.
    std::function<std::vector<std::string>(int count)> arguments;
    // Holds that the run with the count did all that it should.
    std::function<void(int count, const ToolOutcome& outcome)> expect_done;
    // Holds that what was there before the run is whole.
    std::function<void()> expect_earlier_data;
    // Holds that the run with the count, which failed, left nothing that looks done.
    std::function<void(int count)> expect_undone = [](int) {};
    // Only every so many counts is tried, for a tool that makes many writes: the first, then each `stride`th.
    int stride = 1;
    // Whether each run that failed is made again without a fault, with the same arguments, and must then succeed.
    bool rerun = false;
  };

  // A sweep that takes more runs than this does not end.
  static constexpr int kMostRuns = 300;

  void Run(const Sweep& sweep) const {
    for (int count = 1; count <= kMostRuns * sweep.stride; count += sweep.stride) {
      std::string fault;
      const ToolOutcome outcome = RunWithFault(sweep.tool, sweep.arguments(count), count, fault);
      SCOPED_TRACE(fault.empty() ? fmt::format("run {} without a fault", count) : fault);
      if (outcome.Succeeded()) {
        sweep.expect_done(count, outcome);
      } else {
        EXPECT_FALSE(fault.empty()) << outcome.Messages();
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_TRUE(SaysWhatFailed(outcome)) << outcome.Messages();
        sweep.expect_undone(count);
        if (sweep.rerun) {
          std::string none;
          const ToolOutcome again = RunWithFault(sweep.tool, sweep.arguments(count), 0, none);
          EXPECT_TRUE(again.Succeeded()) << "The rerun failed: " << again.Messages();
          if (again.Succeeded()) sweep.expect_done(count, again);
        }
      }
      sweep.expect_earlier_data();
      if (fault.empty() || ::testing::Test::HasFailure()) {
        EXPECT_GT(count, 1) << "No fault was reached at all.";
        return;
      }
    }
    ADD_FAILURE() << sweep.tool << " still reaches a fault after " << kMostRuns << " runs.";
  }

  // Runs the tool as the server would, with ZANDREL_FAIL_AT set to `count`. `fault` is the line of the fault that the
  // run reached, if any.
  ToolOutcome RunWithFault(const std::string& tool, std::vector<std::string> arguments, int count,
                           std::string& fault) const {
    arguments.insert(arguments.begin(), {BuiltProgram("zandrel"), "run", tool, "--json"});
    arguments.insert(arguments.end(), {"--server", server_.Root().Text()});
    const ProcessResult result = RunProgram(arguments, {fmt::format("ZANDREL_FAIL_AT={}", count)});
    std::smatch found;
    static const std::regex line("Injected fault: [^\n]*");
    fault = std::regex_search(result.err, found, line) ? found.str() : "";
    ToolOutcome outcome{result.exit_status};
    if (FAILED(JsonObject::Parse(result.out, outcome.json))) {
      ADD_FAILURE() << "zandrel ended with " << result.exit_status << " and no result: " << result.err;
    }
    return outcome;
  }

  // An error that names what failed, beyond the texts that say only that something did.
  static bool SaysWhatFailed(const ToolOutcome& outcome) {
    static const std::regex bare(R"((The operation failed|A value is not valid|Internal error|)"
                                 R"(The job failed. See its messages on the server)[^:]*)");
    for (const std::string& error : Split(outcome.Messages("error"), '\n')) {
      if (!error.empty() && !std::regex_match(error, bare)) return true;
    }
    return false;
  }

  // Two levels of four tiles each, which meet in the centre of the sample data; the second level's lie in four
  // bundles.
  void CookMap(const std::string& name) {
    const std::string service = "input_service=" + server_.CreateMapService(name);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{service, "scales_type=CUSTOM", "num_of_scales=2",
                                   "scales=755905.511811;377952.755906", "tile_origin=-3256800 3296800",
                                   "cache_tile_format=PNG32"},
          std::vector<std::string>{service}}) {
      const std::string tool = arguments.size() > 1 ? "CreateMapServerCache" : "ManageMapServerCacheTiles";
      const ToolOutcome outcome = server_.Run(tool, arguments);
      ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages() << server_.Log();
    }
    tiles_ = ReadStoredTiles(server_.CacheFolder(name));
    ASSERT_THAT(tiles_, ::testing::SizeIs(8));
  }

  TestServer server_;
  StoredTiles tiles_;
};

// Each file under the folder but the logs, by its path within it, with its bytes.
std::map<std::string, std::string> FilesIn(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  EXPECT_OK(folder.ListFilesRecursively(files));
  std::map<std::string, std::string> contents;
  for (const FileSystemPath& file : files) {
    if (file.Extension() != ".log") contents[file.Text().substr(folder.Text().size())] = ReadTestFile(file);
  }
  return contents;
}

// A print of a map service, into a scratch folder of each run's own, beside one that holds a print made before.
class PrintFaults : public InjectedFaults, public ::testing::WithParamInterface<std::string> {};

TEST_P(PrintFaults, APrintFailsAndSaysWhyOrWritesAWholeFile) {
  const std::string format = GetParam();
  const std::string web_map = fmt::format(R"({{
      "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                  "spatialReference": {{"wkid": 3857}}}}}},
      "exportOptions": {{"outputSize": [200, 100], "dpi": 96}},
      "operationalLayers": [{{"title": "Town", "url": "{}"}}]}})",
                                          server_.CreateMapService("Town"));
  const auto folder = [](const std::string& name) { return TestFolder() / "prints" / name; };
  const auto arguments = [&](const std::string& name) {
    EXPECT_OK(folder(name).CreateDirectories());
    return std::vector<std::string>{"Web_Map_as_JSON=" + web_map, "Format=" + format, "Layout_Template=MAP_ONLY",
                                    "--env", "scratchWorkspace=" + folder(name).Text()};
  };
  // What the folder holds: nothing, or one whole PDF, or one image of the map's size.
  const auto print = [&](const std::string& name) {
    std::vector<FileSystemPath> files;
    EXPECT_OK(folder(name).List(files));
    if (files.empty()) return std::string("nothing");
    const std::string bytes = ReadTestFile(files[0]);
    TileImage image;
    if (files.size() > 1) return fmt::format("{} files", files.size());
    if (format == "PDF" && bytes.starts_with("%PDF-") && Trim(bytes).ends_with("%%EOF")) return std::string("whole");
    if (format != "PDF" && SUCCEEDED(DecodeTile(bytes, image)) && image.width == 200 && image.height == 100) {
      return std::string("whole");
    }
    return "a broken " + files[0].FileName();
  };
  std::string fault;
  ASSERT_TRUE(RunWithFault("ExportWebMap", arguments("earlier"), 0, fault).Succeeded());
  ASSERT_EQ(print("earlier"), "whole");
  const std::map<std::string, std::string> earlier = FilesIn(folder("earlier"));
  Run({.tool = "ExportWebMap",
       .arguments = [&](int count) { return arguments(std::to_string(count)); },
       .expect_done = [&](int count, const ToolOutcome&) { EXPECT_EQ(print(std::to_string(count)), "whole"); },
       .expect_earlier_data = [&] { EXPECT_TRUE(FilesIn(folder("earlier")) == earlier); },
       .expect_undone = [&](int count) { EXPECT_EQ(print(std::to_string(count)), "nothing"); },
       .rerun = true});
}

INSTANTIATE_TEST_SUITE_P(PdfAndPng, PrintFaults, ::testing::Values("PDF", "PNG32"));

// A definition uploaded to the server and published there under a name of each run's own, beside a service published
// from it before.
TEST_F(InjectedFaults, AnUploadFailsAndSaysWhyOrPublishesTheService) {
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath sd = StageDraft(MapServiceDraft("Sample", "", TestFolder() / "data/sample.msd", true),
                                       TestFolder() / "out/sample.sddraft");
  const std::string definition = ReadTestFile(sd);
  const auto arguments = [&](const std::string& name) {
    return std::vector<std::string>{"in_sd_file=" + sd.Text(), "in_server=" + server_.Root().Text(),
                                    "in_service_name=" + name};
  };
  const auto service = [&](const std::string& name) {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/" + name + "/MapServer", reply);
    ClearErrorInfo();
    return SUCCEEDED(hr) ? reply["mapName"].Text() : "none";
  };
  std::string fault;
  ASSERT_TRUE(RunWithFault("UploadServiceDefinition", arguments("Earlier"), 0, fault).Succeeded());
  ASSERT_EQ(service("Earlier"), "Layers");
  Run({.tool = "UploadServiceDefinition",
       .arguments = [&](int count) { return arguments(fmt::format("S{}", count)); },
       .expect_done = [&](int count, const ToolOutcome&) { EXPECT_EQ(service(fmt::format("S{}", count)), "Layers"); },
       .expect_earlier_data =
           [&] {
             EXPECT_EQ(service("Earlier"), "Layers");
             EXPECT_EQ(ReadTestFile(sd), definition);
           },
       .expect_undone = [&](int count) { EXPECT_EQ(service(fmt::format("S{}", count)), "none"); },
       // Most of the calls are reads of the job's status while it runs.
       .stride = 5,
       .rerun = true});
}

}  // namespace
}  // namespace zandrel
