#include <functional>
#include <map>
#include <regex>

#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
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
  };

  // A sweep that takes more runs than this does not end.
  static constexpr int kMostRuns = 300;

  void Run(const Sweep& sweep) const {
    for (int count = 1; count <= kMostRuns; ++count) {
      std::string fault;
      const ToolOutcome outcome = RunWithFault(sweep.tool, sweep.arguments(count), count, fault);
      SCOPED_TRACE(fault.empty() ? fmt::format("run {} without a fault", count) : fault);
      if (outcome.Succeeded()) {
        sweep.expect_done(count, outcome);
      } else {
        EXPECT_FALSE(fault.empty()) << outcome.Messages();
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_TRUE(SaysWhatFailed(outcome)) << outcome.Messages();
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

TEST_F(InjectedFaults, ACacheExportFailsAndSaysWhyOrCopiesEveryTile) {
  ASSERT_NO_FATAL_FAILURE(CookMap("City/Cooked"));
  const auto target = [](int count) { return TestFolder() / fmt::format("out{}", count); };
  Run({.tool = "ExportCache",
       .arguments =
           [&](int count) {
             EXPECT_OK(target(count).CreateDirectory());
             return std::vector<std::string>{"service_url=City/Cooked:MapServer",
                                             "target_cache=" + target(count).Text(), "storage_format_type=COMPACT",
                                             "thread_count=1", "levels=755905.511811;377952.755906"};
           },
       .expect_done =
           [&](int count, const ToolOutcome&) {
             EXPECT_TRUE(ReadStoredTiles(target(count) / "Layers") == tiles_);
             EXPECT_TRUE((target(count) / "Layers/conf.properties").IsFile());
           },
       .expect_earlier_data = [&] { EXPECT_TRUE(ReadStoredTiles(server_.CacheFolder("City/Cooked")) == tiles_); }});
}

TEST_F(InjectedFaults, AStorageConversionFailsAndSaysWhyOrConvertsEveryTile) {
  ASSERT_NO_FATAL_FAILURE(CookMap("City/Cooked"));
  const FileSystemPath cache = server_.CacheFolder("City/Cooked");
  const auto format = [&] {
    CacheInfo info;
    EXPECT_OK(CacheUtils::ReadCacheFolder(cache, info));
    return StorageFormatToString(info.storage.format);
  };
  // A conversion goes from compact to exploded and back.
  std::string before;
  Run({.tool = "ConvertCacheStorageFormat",
       .arguments =
           [&](int) {
             before = format();
             return std::vector<std::string>{"server_name=City/Cooked:MapServer", "thread_count=1"};
           },
       .expect_done = [&](int, const ToolOutcome&) { EXPECT_NE(format(), before); },
       .expect_earlier_data = [&] { EXPECT_TRUE(ReadStoredTiles(cache) == tiles_); }});
}

TEST_F(InjectedFaults, ADataExportFailsAndSaysWhyOrUploadsEveryRow) {
  JsonObject hosted = TestServer::Hosted();
  hosted.Set("capabilities", "Query,Extract");
  hosted.Set("jsonProperties",
             JsonObject{{"layers", JsonArray{JsonObject{{"name", "Wells"},
                                                        {"adminLayerInfo", JsonObject{{"tableName", "wells"}}}}}}});
  server_.CreateFeatureService("City/Town", hosted);
  const std::string token = server_.CreateUser("ann");
  std::string item;
  // Each run exports into a new item of Ann's.
  const auto arguments = [&](int) {
    item = server_.Post(server_.SharingUrl() + "/content/users/ann/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
               .Text();
    const JsonObject info{{"exportItemId", item}, {"exporterUser", "ann"}, {"exporterToken", token}};
    const JsonObject options{{"dataOnly", true}, {"dataFormat", "csv"}, {"portalInfo", info}};
    return std::vector<std::string>{"serviceName=Town", "serviceType=FeatureServer", "serviceFolder=City",
                                    "exportOptions=" + options.ToString()};
  };
  // What the archive of an item holds, by name.
  const auto data = [&](const std::string& id) {
    const FileSystemPath file = TestFolder() / (id + ".zip");
    std::map<std::string, std::string> entries;
    EXPECT_OK(server_.Rest().Download(server_.SharingUrl() + "/content/items/" + id + "/data", file));
    ZipReader archive;
    EXPECT_OK(archive.Open(file));
    for (const ZipEntry& entry : archive.Entries()) EXPECT_OK(archive.Read(entry.name, entries[entry.name]));
    return entries;
  };

  std::string fault;
  const ToolOutcome first = RunWithFault("ExportService", arguments(0), 0, fault);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  const std::string first_item = item;
  const std::map<std::string, std::string> rows = data(first_item);
  ASSERT_THAT(rows, ::testing::SizeIs(1));
  ASSERT_THAT(rows.begin()->second, ::testing::HasSubstr("\n"));

  Run({.tool = "ExportService",
       .arguments = arguments,
       .expect_done = [&](int, const ToolOutcome&) { EXPECT_EQ(data(item), rows); },
       .expect_earlier_data = [&] { EXPECT_EQ(data(first_item), rows); }});
}

}  // namespace
}  // namespace zandrel
