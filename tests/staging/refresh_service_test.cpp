#include <sys/stat.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

unsigned ModeOf(const FileSystemPath& path) {
  struct stat status {};
  return stat(path.Native().c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class RefreshService : public ::testing::Test {
 protected:
  ToolOutcome Run(const std::string& tool, const std::string& name, const std::string& type,
                  const std::string& options = "") const {
    const std::string options_name = tool == "DeleteService" ? "deleteOptions" : "refreshOptions";
    return server_.RunInside(
        tool, {"serviceName=" + name, "serviceType=" + type, "serviceFolder=Terrain", options_name + "=" + options});
  }

  FileSystemPath OutputDirectory() const {
    return server_
        .Get(server_.Connection().ServiceAdminUrl("Terrain/Elevation",
                                                  ServiceType::kImageServer))["properties"]["outputDir"]
        .Text();
  }

  TestServer server_;
};

TEST_F(RefreshService, WritesAnEmptyMarkerInTheImageServicesOutputFolder) {
  server_.CreateImageService("Terrain/Elevation");
  const FileSystemPath marker = OutputDirectory() / "Terrain/Elevation_ImageServer/_tvx_synchronization";
  ASSERT_OK(marker.Write("left from before"));

  const ToolOutcome outcome = Run("RefreshService", "Elevation", "imageserver", R"({"any": "thing"})");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  std::string content = "?";
  ASSERT_OK(marker.Read(content));
  EXPECT_EQ(content, "");
  // Private to the server's user, as all in the server's folders is: the marker, and the folder of the tool's jobs.
  EXPECT_EQ(ModeOf(marker), 0600U);
  EXPECT_EQ(ModeOf(server_.Root() / "directories/tolvarjobs/refreshservice_gpserver"), 0700U);
  EXPECT_EQ(outcome.Output("refreshResults"), "");
  EXPECT_THAT(server_.Log(), HasSubstr("Service name: Elevation, type: imageserver, folder: Terrain"));
}

TEST_F(RefreshService, RefusesWhatItCannotRefresh) {
  server_.CreateImageService("Terrain/Elevation");
  server_.CreateService("Terrain/Tools", ServiceType::kGPServer);
  server_.CreateMapService("Terrain/Roads");
  server_.CreateFeatureService("Terrain/Parcels");
  const struct {
    const char *name, *type, *options, *message;
    HRESULT hr;
  } cases[] = {
      {"Tools", "GPServer", "", "Unsupported service type", E_INVALIDARG},
      {"Elevation", "ImageServer", "{not json", "Invalid options", E_INVALIDARG},
      {"Roads", "MapServer", "", "has no snapshots to refresh", E_FAIL},
      {"Parcels", "FeatureServer", "", "has no \"adminServiceInfo.serviceDataId\"", E_FAIL},
      {"Nowhere", "ImageServer", "", "Nowhere", E_FILENOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolOutcome outcome = Run("RefreshService", c.name, c.type, c.options);
    EXPECT_THAT(outcome.Messages("error"), HasSubstr(c.message));
    EXPECT_EQ(outcome.json["hresult"].Text(), ToString(c.hr));
  }
}

// Without an output directory the marker would land wherever the server happens to run.
TEST_F(RefreshService, FailsBeforeWaitingWhenTheMarkerCannotBeMade) {
  server_.CreateImageService("Terrain/Elevation");
  const FileSystemPath folder = OutputDirectory() / "Terrain/Elevation_ImageServer";
  ASSERT_OK(folder.DeleteTree());
  EXPECT_THAT(Run("RefreshService", "Elevation", "ImageServer").Messages("error"), HasSubstr("cannot be written"));
  EXPECT_FALSE(folder.Exists());

  const std::string url = server_.Connection().ServiceAdminUrl("Terrain/Elevation", ServiceType::kImageServer);
  JsonObject configuration = server_.Get(url);
  JsonObject properties = configuration["properties"].Members();
  properties.Set("outputDir", "");
  configuration.Set("properties", properties);
  server_.Post(url + "/edit", {{"service", configuration.ToString()}});
  EXPECT_THAT(Run("RefreshService", "Elevation", "ImageServer").Messages("error"), HasSubstr("no output directory"));
}

TEST_F(RefreshService, RunsAsATaskOfThePublishingTools) {
  server_.CreateImageService("Terrain/Elevation");
  const JobOutcome job = server_.RunJob("PublishingTools", "RefreshService", {"Elevation", "ImageServer", "Terrain"});
  EXPECT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  EXPECT_TRUE((OutputDirectory() / "Terrain/Elevation_ImageServer/_tvx_synchronization").IsFile());
}

TEST_F(RefreshService, DeleteServiceIsNotProvided) {
  server_.CreateImageService("Terrain/Elevation");
  const ToolOutcome outcome = Run("DeleteService", "Elevation", "ImageServer");
  EXPECT_EQ(outcome.json["hresult"].Text(), ToString(E_NOTIMPL));
  // The tool says nothing of its own: the one error is the host's wording of the code.
  ClearErrorInfo();
  EXPECT_EQ(outcome.Messages("error"), DescribeFailure(E_NOTIMPL) + "\n");
  bool exists = false;
  ASSERT_OK(server_.Admin().ServiceExists("Terrain/Elevation", ServiceType::kImageServer, exists));
  EXPECT_TRUE(exists);
  const JobOutcome job = server_.RunJob("PublishingTools", "DeleteService", {"Elevation", "ImageServer", "Terrain"});
  EXPECT_EQ(job.status, JobStatus::kFailed);
}

}  // namespace
}  // namespace zandrel
