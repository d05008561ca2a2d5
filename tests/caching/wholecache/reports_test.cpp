/*
 * Tests for the two tools that describe tile caches, run on a started server. StatusReport writes
 * jobs, task errors and tile counts straight into a cache's status tables and reads them back
 * through ReportCacheStatus, so the tool's JSON is held against rows that the test chose. What it
 * says of a running job also depends on the server job whose ID the tables hold. CacheInfoTool
 * makes caches in several kinds of directory and asks GetCacheInfo to find and describe them. In
 * both, the server has to start before a cache is created.
 */
#include "cached_services.h"
#include "platform/tiles/storage/tiles_table.h"
#include "support/process.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StatusReport : public CachedServicesTest {
 protected:
  void SetUp() override {
    Start();
    Create(kMap, Directory().Text());
    // The tables are opened in the cache's own folder and with create=false, so Create has to come
    // first: the fixture adds rows to tables that are already there.
    tables_ = CacheUtils::StatusTables(MapCache());
    ASSERT_OK(tables_.InitializeStatusTables(/*create=*/false));
  }

  // A failed parse is recorded together with the tool's messages and does not end the test, which
  // goes on to its own checks with whatever the object holds.
  JsonObject Report(std::vector<std::string> arguments = {}) const {
    const ToolOutcome outcome = Run("ReportCacheStatus", kMap, std::move(arguments));
    JsonObject report;
    EXPECT_OK(JsonObject::Parse(outcome.Output("out_status_json"), report)) << outcome.Messages();
    return report;
  }

  // A job at work on the first two levels.
  void RecordRunningJob(const std::string& id) {
    const Geometry area = Geometry::FromEnvelope(SampleExtent());
    ASSERT_OK(tables_.InsertJob(id, "RECREATE_ALL_TILES", {{1000000, 1, 1}, {500000, 4, 1}}, area));
    ASSERT_OK(tables_.InsertJobDetails(id, {"a run", 2, "1000000;500000;7", "RECREATE_ALL_TILES"}, area));
    // Three tiles are done and the cache is marked as being worked on. No server job is recorded
    // here; a test that wants one behind the record adds its ID with UpdateCancelJobID.
    ASSERT_OK(tables_.UpdateCacheStatus({.scale = 500000, .tiles = 3, .status = "PROCESSING", .in_progress = true}));
  }

  // As the report on that job has it, and as both lists of the summary have it.
  std::vector<std::string> ReportedStatus(const std::string& id) const {
    const JsonObject summary = Report({"report_mode=kelmJobSummary"});
    // The mode is in capitals here and in mixed case elsewhere, so both spellings have to work.
    // Element 0 is the job asked for because a test records just one.
    return {Report({"report_mode=KELMJOBSTATUS", "job_id=" + id})["jobStatus"].Text(),
            summary["jobs"].Elements()[0]["jobStatus"].Text(),
            summary["kelmJobStatus"].Elements()[0]["jobStatus"].Text()};
  }

  CacheUtils::StatusTables tables_;
};

TEST_F(StatusReport, CountsTheTilesOfEachLevel) {
  RecordRunningJob("run");
  const JsonObject report = Report();
  EXPECT_EQ(report["name"].Text(), "City/Roads");
  EXPECT_EQ(report["cacheExecutionStatus"].Text(), "PROCESSING");
  std::vector<std::string> levels;
  for (const JsonValue& level : report["lodInfos"].Elements()) {
    levels.push_back(level["tileCount"].Text() + '/' + level["expectedTileCount"].Text());
  }
  // The job covers 1:1000000 and 1:500000, yet 1:250000 is listed too, with 0 of 9: the report
  // goes through the levels of the cache, not those of the job.
  EXPECT_THAT(levels, ElementsAre("0/1", "3/4", "0/9"));

  // An unknown mode is no error: the output still parses, as an object without members.
  EXPECT_TRUE(Report({"report_mode=other"}).IsEmpty());
  // This removes the status and not the cache, so the default report still names the service,
  // while the job summary is left with nothing but MISSING.
  ASSERT_OK(tables_.DeleteCacheStatus());
  EXPECT_EQ(Report().ToString(), R"({"name":"City/Roads","type":"MapServer","status":"MISSING"})");
  EXPECT_EQ(Report({"report_mode=kelmJobSummary"}).ToString(), R"({"status":"MISSING"})");
}

TEST_F(StatusReport, GivesTheDetailsAndAPageOfTheErrorsOfAJob) {
  RecordRunningJob("run");
  for (const std::string task : {"a", "b", "c"}) {
    ASSERT_OK(tables_.UpdateTaskStatus(
        {.scale = 500000, .status = "Failed", .error = "no " + task, .job_id = "run", .task_id = task}));
  }
  EXPECT_EQ(Report({"report_mode=kelmJobDetails", "job_id=run"})["description"].Text(), "a run");
  // Level 1 is 1:500000, where the errors were recorded. The start counts from 0, so of "no a",
  // "no b" and "no c" a start of 2 leaves the last one. The count of 5 is an upper limit and may
  // reach past the end.
  const JsonArray errors =
      Report({"report_mode=kelmJobErrors", "job_id=run", "levelID=1", "error_start=2", "error_count=5"})["errors"]
          .Elements();
  ASSERT_EQ(errors.Size(), 1U);
  EXPECT_EQ(errors[0]["error"].Text(), "no c");
}

TEST_F(StatusReport, FailsWithoutACacheAJobOrAValueThatItsModeNeeds) {
  EXPECT_TRUE(Run("ReportCacheStatus", kImage).HasMessage(1160));
  // A name without its type is refused, and the error quotes it with the type added.
  EXPECT_THAT(Run("ReportCacheStatus", "City/Roads").Messages("error"), HasSubstr("'City/Roads:MapServer'"));
  RecordRunningJob("run");
  // In turn: no job ID, an ID that the tables do not hold, and a page of errors with a start but
  // no error_count. Each has to fail with an empty output, not with part of a report.
  const std::vector<std::string> cases[] = {
      {"report_mode=kelmJobStatus"},
      {"report_mode=kelmJobStatus", "job_id=unknown"},
      {"report_mode=kelmJobErrors", "job_id=run", "levelID=1", "error_start=0"},
  };
  for (const auto& arguments : cases) {
    const ToolOutcome outcome = Run("ReportCacheStatus", kMap, arguments);
    EXPECT_FALSE(outcome.Succeeded()) << arguments.back();
    EXPECT_EQ(outcome.Output("out_status_json"), "");
  }
}

TEST_F(StatusReport, HoldsARunningJobAgainstItsJobOnTheServer) {
  RecordRunningJob("run");
  // The tables say PROCESSING, but no server job stands behind the record, so it is reported as
  // failed. That answer is not final: the same record reads PROCESSING below, once it has the ID
  // of a live job.
  EXPECT_THAT(ReportedStatus("run"), ElementsAre("FAILED", "FAILED", "FAILED"));

  // Any server job will do; this one waits for the bundle that the test holds.
  const std::string folder = (TestFolder() / "level").Text();
  CacheUtils::TilesTable bundle;
  // Opened before the job is submitted and held to the end of the test. Were it released earlier,
  // the worker could finish and there would be no running job left to cancel.
  ASSERT_OK(bundle.OpenOrCreate(folder, 0, 0, {}));
  const GPServer tools = server_->SystemService("CachingTools");
  std::string id;
  ASSERT_OK(tools.SubmitJob("ConvertCacheStorageFormatWorker", {folder, folder, 0, 0, 127, 127, 128, 0}, id));
  // Waits for more than one message, so that the ID recorded next belongs to a job under way and
  // not to one merely submitted.
  ASSERT_TRUE(Eventually([&] {
    std::vector<JobMessage> messages;
    return SUCCEEDED(tools.GetJobMessages(id, messages)) && messages.size() > 1;
  }));
  ASSERT_OK(tables_.UpdateCancelJobID("run", id));
  EXPECT_THAT(ReportedStatus("run"), ElementsAre("PROCESSING", "PROCESSING", "PROCESSING"));

  ASSERT_OK(tools.CancelJob(id));
  EXPECT_THAT(ReportedStatus("run"), ElementsAre("CANCELED", "CANCELED", "CANCELED"));
  JsonObject recorded;
  // This reads the tables without the tool: by now the end of the job is recorded there too. The
  // cache has gone from PROCESSING to NONE with it, and its 3 finished tiles still count.
  ASSERT_OK(tables_.ReportJobStatus("run", recorded));
  EXPECT_EQ(recorded["jobStatus"].Text(), "CANCELED");
  const JsonObject cache = Report();
  EXPECT_EQ(cache["cacheExecutionStatus"].Text(), "NONE");
  EXPECT_EQ(cache["lodInfos"].Elements()[1]["tileCount"].AsInt(), 3);
}

class CacheInfoTool : public CachedServicesTest {
 protected:
  // The tool takes its arguments by name. With the format left at its default the description is
  // XML, and with "json" it is JSON.
  ToolOutcome Describe(const std::string& directory, const std::string& folder, const std::string& name,
                       const std::string& type = "MapServer", const std::string& format = "") const {
    return server_->RunInside(
        "GetCacheInfo", {"in_serverCacheFolder=" + directory, "in_serviceFolder=" + folder, "in_serviceName=" + name,
                         "in_serviceType=" + type, "in_resultFormat=" + format});
  }

  // The caller must have created both kMap and kImage in this directory.
  void ExpectFindsBoth(const std::string& directory) const {
    SCOPED_TRACE(directory);
    const ToolOutcome map = Describe(directory, "City", "Roads");
    EXPECT_EQ(map.Output("out_cacheFound"), "true") << map.Messages();
    EXPECT_EQ(map.Output("out_hasStatusDB"), "true");
    EXPECT_THAT(map.Output("out_cacheInfo"), HasSubstr("<Scale>250000</Scale>"));
    EXPECT_THAT(Describe(directory, "City", "Ortho", "ImageServer", "json").Output("out_cacheInfo"),
                HasSubstr("\"scale\":250000"));

    // Roads lies in City, so the root folder has no such cache. That is an answer and not a
    // failure: the tool succeeds and says false.
    const ToolOutcome absent = Describe(directory, "/", "Roads");
    EXPECT_TRUE(absent.Succeeded()) << absent.Messages();
    EXPECT_EQ(absent.Output("out_cacheFound"), "false");
  }
};

TEST_F(CacheInfoTool, FindsCachesOnDiskAndInACloudStore) {
  Start();
  // A folder beside the map cache that is no cache itself must not disturb the search.
  ASSERT_OK((MapCache().Parent() / ".hidden").CreateDirectories());
  const FileSystemPath bucket = TestFolder() / "bucket";
  ASSERT_OK(bucket.CreateDirectories());
  const JsonObject store{
      {"path", "/cloudStores/own"}, {"type", "cloudStore"}, {"info", JsonObject{{"connectionString", bucket.Text()}}}};
  server_->Post(server_->AdminUrl() + "/data/registerItem", {{"item", store.ToString()}});

  for (const std::string& directory : {Directory().Text(), store["path"].Text()}) {
    Create(kMap, directory);
    Create(kImage, directory);
    ExpectFindsBoth(directory);
  }
}

TEST_F(CacheInfoTool, FindsCachesInTheStoresOfAContainerisedServer) {
  Start({{"containerised", true}});
  // The whole list is built before the first pass, so the share is registered before any cache is
  // created.
  for (const std::string& store : {std::string(), RegisterShare(TestFolder() / "share")}) {
    Create(kMap, store);
    Create(kImage, store);
  }
  ExpectFindsBoth(kCloud);
  ExpectFindsBoth("/fileShares/tiles");
  // Here a plain path on the disk is refused with an error, where an absent cache would have given
  // false.
  EXPECT_TRUE(Describe(TestFolder().Text(), "City", "Roads").HasMessage(583));
}

TEST_F(CacheInfoTool, RefusesOtherFoldersAndDamagedCaches) {
  Start();
  const std::string directory = Directory().Text();
  Create(kImage, directory);
  EXPECT_THAT(Describe(TestFolder().Text(), "City", "Roads").Messages("error"), HasSubstr("parameter is invalid"));
  EXPECT_FALSE(Describe(directory, "", "..").Succeeded());
  // Refused although the path would lead back to City, where the Ortho cache does exist.
  EXPECT_FALSE(Describe(directory, "City/../City", "Ortho", "ImageServer").Succeeded());

  // Made by hand, because Create would add a configuration. The empty folder lacks one; the
  // unclosed element written next is one that cannot be read.
  ASSERT_OK(MapCache().CreateDirectories());
  EXPECT_THAT(Describe(directory, "City", "Roads").Messages("error"), HasSubstr("the cache info is missing"));
  ASSERT_OK((MapCache() / "Conf.xml").Write("<CacheInfo>"));
  EXPECT_THAT(Describe(directory, "City", "Roads").Messages("error"), HasSubstr("deserialization failed"));
}

TEST_F(CacheInfoTool, TakesAConfigurationWithoutStorageForThatOfAnExplodedCache) {
  Start();
  Create(kMap, Directory().Text());
  const FileSystemPath conf_xml = MapCache() / "conf.xml";
  std::string text;
  ASSERT_OK(conf_xml.Read(text));
  const size_t begin = text.find("<CacheStorageInfo>");
  const size_t end = text.find("</CacheStorageInfo>");
  ASSERT_NE(end, std::string::npos);
  // Cuts from the start of the opening tag to the end of the closing one, which has 19 characters:
  // with begin at 100 and end at 160, 79 characters go.
  ASSERT_OK(conf_xml.Write(text.erase(begin, end + std::string_view("</CacheStorageInfo>").size() - begin)));

  const std::string info = Describe(Directory().Text(), "City", "Roads").Output("out_cacheInfo");
  EXPECT_THAT(info, HasSubstr("<StorageFormat>exploded</StorageFormat>"));
  EXPECT_THAT(info, HasSubstr("<PacketSize>0</PacketSize>"));
}

}  // namespace
}  // namespace zandrel
