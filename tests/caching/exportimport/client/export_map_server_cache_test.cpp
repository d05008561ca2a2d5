#include "caching/exportimport/client/export_map_server_cache.h"

#include "caching/exportimport/client/import_map_server_cache.h"
#include "caching/exportimport/import/import_fixture.h"
#include "platform/geoprocessing/tool_run.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

class ExportClientTest : public ImportFixture {
 protected:
  using Values = std::vector<std::pair<std::string, GPData>>;

  // With all values given at once, as the command line does.
  std::unique_ptr<ToolRun> Validate(const Values& values) const {
    auto run = std::make_unique<ToolRun>(ComPtr<IGPFunction>::Adopt(new GPExportMapServerCache(nullptr)));
    EXPECT_OK(run->Set("input_service", url_));
    EXPECT_OK(run->Set("target_cache_path", TestFolder().Text()));
    for (const auto& [name, value] : values) EXPECT_OK(run->Set(name, value));
    IgnoreFailure(run->Validate());
    return run;
  }

  static std::string Texts(ToolRun& run, const std::vector<std::string>& names) {
    std::string texts;
    for (const std::string& name : names) texts += run.FindParameter(name)->DisplayText() + '|';
    return texts;
  }

  static std::vector<int> ErrorCodes(ToolRun& run) {
    std::vector<int> codes;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) codes.push_back(message.code);
    }
    return codes;
  }
};

TEST_F(ExportClientTest, TheServiceSuppliesWhatTheUserLeavesOut) {
  cache_.image.format = "JPEG";
  cache_.storage.format = StorageFormat::kExploded;
  Serve();
  const struct {
    Values given;
    const char* expected;
  } cases[] = {
      {{}, "EXPLODED|800000;400000|2|OVERWRITE|0 0 40000 40000 102100|"},
      {{{"export_cache_type", "TILE_PACKAGE"}, {"scales", "400000"}},
       "COMPACT|400000|2|OVERWRITE|0 0 40000 40000 102100|"},
      {{{"storage_format_type", "COMPACT_V2"},
        {"num_of_caching_service_instances", -1},
        {"overwrite", "MERGE"},
        {"export_extent", "1 2 3 4"}},
       "COMPACT_V2|800000;400000|-1|MERGE|1 2 3 4|"},
  };
  for (const auto& c : cases) {
    const auto run = Validate(c.given);
    EXPECT_THAT(ErrorCodes(*run), ::testing::IsEmpty());
    EXPECT_EQ(Texts(*run, {"storage_format_type", "scales", "num_of_caching_service_instances", "overwrite",
                           "export_extent"}),
              c.expected);
  }
}

TEST_F(ExportClientTest, WhatIsInTheTargetFolderIsRespected) {
  Serve();
  WriteSource("same/Layers", cache_, 0);
  CacheInfo other = cache_;
  other.image.format = "JPEG";
  WriteSource("other/Layers", other, 0);
  WriteTestFile("packed/Layers.tpkx", "");

  const auto target = [](const char* name) {
    return Values::value_type{"target_cache_path", (TestFolder() / name).Text()};
  };
  const Values::value_type package{"export_cache_type", "TILE_PACKAGE"};
  const struct {
    Values given;
    std::optional<Message> error;
  } cases[] = {
      {{target("same")}, {}},
      {{target("same"), {"scales", "123"}}, Message::kScaleNotInCache},
      {{target("same"), {"copy_data_from_server", true}}, Message::kCannotDownloadIntoCache},
      {{target("same"), package}, Message::kTargetCacheExists},
      {{target("other")}, Message::kTileFormatDiffers},
      {{target("packed"), package}, {}},
      {{target("packed"), package, {"storage_format_type", "COMPACT_V2"}}, Message::kPackageExists},
      {{target("nowhere")}, Message::kCacheNotFoundLocally},
      {{package, {"storage_format_type", "EXPLODED"}}, Message::kNotInDomain},
      {{{"export_cache_type", "FOLDER"}}, Message::kNotInDomain},
      {{{"num_of_caching_service_instances", 0}}, Message::kTooFewInstances},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(ErrorCodes(*Validate(c.given)), c.error ? std::vector{static_cast<int>(*c.error)} : std::vector<int>());
  }
  EXPECT_EQ(Texts(*Validate({target("same"), {"storage_format_type", "EXPLODED"}}), {"storage_format_type"}),
            "COMPACT_V2|");
}

TEST_F(ExportClientTest, ABundleThatWasNeverCookedIsAWarningAndADamagedOneAnError) {
  for (const Place place : {Place::kDisk, Place::kCloud}) {
    const std::string name = place == Place::kDisk ? "Disk" : "Cloud";
    SCOPED_TRACE(name);
    Serve(name, ServiceType::kMapServer, place);
    PutTile(folder_, 1, {0, 0, Encode({100, 100, kRed})});
    const auto run_export = [&](const std::string& target) {
      EXPECT_OK((TestFolder() / target).CreateDirectory());
      return server_.Run("ExportMapServerCache", {"input_service=" + url_, "target_cache_path=" + target});
    };

    const ToolOutcome partly = run_export(name + "-partly");
    EXPECT_TRUE(partly.Succeeded()) << partly.Messages();
    EXPECT_THAT(
        partly.Messages("warning"),
        HasSubstr("Failed to export cache for 20000.000000 0.000000 40000.000000 20000.000000 at scale 400000"));
    EXPECT_EQ(ReadStoredTiles(TestFolder() / (name + "-partly/Layers")), ReadStoredTiles(folder_));

    ASSERT_OK((folder_ / "_alllayers/L01/R0002C0002.bundle").Write("damaged"));
    const ToolOutcome damaged = run_export(name + "-damaged");
    EXPECT_FALSE(damaged.Succeeded());
    EXPECT_THAT(damaged.Messages("error"), HasSubstr("R0002C0002.bundle' ends too early"));
  }
}

// A service named by its URL is reached through the portal's servers: on a server that is no portal, neither tool finds
// a connection, and neither fills in the service's values.
TEST(TransferWithoutPortal, AServiceUrlGivesNoConnection) {
  const TestServer server({{"isPortal", false}});
  server.Enter();
  const std::string url = server.CreateMapService("Roads");
  for (ComPtr<IGPFunction> tool : {ComPtr<IGPFunction>::Adopt(new GPExportMapServerCache(nullptr)),
                                   ComPtr<IGPFunction>::Adopt(new GPImportMapServerCache(nullptr))}) {
    ToolRun run(tool);
    ASSERT_OK(run.Set("input_service", url));
    IgnoreFailure(run.Validate());
    std::vector<int> codes;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) codes.push_back(message.code);
    }
    EXPECT_THAT(codes, ::testing::Contains(static_cast<int>(Message::kNoAdministrativeAccess)));
    EXPECT_EQ(run.FindParameter("scales")->DisplayText(), "");
  }
}

}  // namespace
}  // namespace zandrel
