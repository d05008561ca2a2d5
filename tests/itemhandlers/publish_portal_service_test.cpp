#include "itemhandlers/publish_portal_service.h"

#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PublishPortalService, RefusesWhatItCannotPublishWithAClearError) {
  const TestServer server;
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
    EXPECT_EQ(outcome.Output("publishResults"), "");
  }
}

// Neither the first address nor one that a redirect names may be link-local, and neither's query reaches the log.
TEST(PublishPortalService, FetchesAServiceDefinitionOnlyFromAHostThatItMayReachForTheCaller) {
  const TestServer server;
  ScriptedServer elsewhere;
  elsewhere.Redirect("/item.sd", "http://169.254.169.254/latest/meta-data/?token=r3direct");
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
  EXPECT_EQ(elsewhere.Requests("/item.sd").size(), 1U);
  for (const char* secret : {"s3cr3t", "t0ps3cret", "r3direct"}) EXPECT_THAT(server.Log(), Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace zandrel
