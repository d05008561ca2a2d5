/*
 * Runs the PublishPortalService tool inside a test server with arguments that must make it fail,
 * and checks how it fails. The first test gives arguments that are refused for their own sake; the
 * other two pass a sourceUrl in hostedServerPubOptions, so the run fails while or after the
 * definition is fetched. A ScriptedServer plays the remote host and records the requests it gets.
 * The proof is read from the outcome's messages and from the server's log.
 */
#include "itemhandlers/publish_portal_service.h"

#include "platform/framework/files/zip.h"
#include "platform/mapping/definitions/manifest.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PublishPortalService, RefusesWhatItCannotPublishWithAClearError) {
  const TestServer server;
  // With an uploadItemId of -1, options that are absent or an empty object get the same text as
  // the malformed "[1".
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"uploadItemId=u1", "fileType=HOLOGRAM"}, "is not one of"},
      {{"uploadItemId=u1", "fileType=MapService"}, "Publishing a dynamic map service isn't supported in 10.7."},
      {{"uploadItemId=u1", "fileType=CSV", "portalPubParameters={\"name\":"}, "Invalid publish parameters."},
      {{"uploadItemId=u1", "fileType=CSV", "hostedServerPubOptions=[1"}, "Invalid publish options"},
      {{"uploadItemId=-1", "fileType=CSV"}, "Invalid publish options"},
      {{"uploadItemId=-1", "fileType=FeatureService", "hostedServerPubOptions={}"}, "Invalid publish options"},
  };
  for (const auto& c : cases) {
    const ToolOutcome outcome = server.RunInside("PublishPortalService", c.arguments);
    EXPECT_FALSE(outcome.Succeeded()) << c.arguments[1];
    EXPECT_THAT(outcome.Messages("error"), HasSubstr(c.error)) << outcome.Messages();
    // A refused run must also leave its output empty, so that a caller can't take a partial result
    // for a published service.
    EXPECT_EQ(outcome.Output("publishResults"), "");
  }
}

// Neither the first address nor one that a redirect names may be link-local, and neither's query reaches the log.
TEST(PublishPortalService, FetchesAServiceDefinitionOnlyFromAHostThatItMayReachForTheCaller) {
  const TestServer server;
  ScriptedServer elsewhere;
  elsewhere.Redirect("/item.sd", "http://169.254.169.254/latest/meta-data/?token=r3direct");
  // The first URL is refused as given. The second names the scripted server, which is allowed, and
  // only its redirect leads to the blocked host.
  for (const std::string& url : {std::string("http://169.254.169.254/latest/meta-data/?token=s3cr3t"),
                                 elsewhere.Url("/item.sd?token=t0ps3cret")}) {
    const ToolOutcome outcome =
        server.RunInside("PublishPortalService",
                         {"uploadItemId=-1", "fileType=SD", "hostedServerPubOptions={\"sourceUrl\": \"" + url + "\"}"});
    EXPECT_FALSE(outcome.Succeeded()) << url;
    EXPECT_THAT(outcome.Messages("error"), HasSubstr("blocked host")) << outcome.Messages();
  }
  // The refusal ends the run where the definition is fetched; the publishing tool never sees the URL.
  EXPECT_THAT(server.Log(), HasSubstr("GPPublishPortalService::DownloadSD: DownloadSD"));
  // One request shows that the second URL really was fetched, so its refusal came from checking
  // the redirect's target and not the first address.
  EXPECT_EQ(elsewhere.Requests("/item.sd").size(), 1U);
  // One token for each address: the direct one, the one that redirects, and the one redirected to.
  for (const char* secret : {"s3cr3t", "t0ps3cret", "r3direct"}) EXPECT_THAT(server.Log(), Not(HasSubstr(secret)));
}

// A definition whose data is the compressed data of the older runtime is refused once it has been fetched.
TEST(PublishPortalService, RefusesADefinitionOfTheOlderRuntime) {
  const TestServer server;
  ServiceManifest manifest;
  manifest.databases.emplace_back().source_factory = "kelmDataSourcesFile.SDCWorkspaceFactory.1";
  const FileSystemPath folder = TestFolder() / "sd";
  ASSERT_OK(folder.CreateDirectories());
  ASSERT_OK(WriteManifestFiles(folder, manifest));
  ZipWriter zip;
  ASSERT_OK(zip.Open(TestFolder() / "old.sd"));
  ASSERT_OK(zip.AddFile("manifest.xml", folder / "manifest.xml"));
  ASSERT_OK(zip.Add("serviceconfiguration.json", "{}"));
  // The archive is complete only after Commit, so it must come before the file is read for the
  // scripted server.
  ASSERT_OK(zip.Commit());
  ScriptedServer elsewhere;
  elsewhere.On("/old.sd", ReadTestFile(TestFolder() / "old.sd"));
  const ToolOutcome outcome = server.RunInside(
      "PublishPortalService", {"uploadItemId=-1", "fileType=sd",
                               "hostedServerPubOptions={\"sourceUrl\": \"" + elsewhere.Url("/old.sd") + "\"}"});
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_TRUE(outcome.HasMessage(3607)) << outcome.Messages();
}

}  // namespace
}  // namespace zandrel
