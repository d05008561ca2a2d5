#include "itemhandlers/publish_portal_service.h"

#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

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

}  // namespace
}  // namespace zandrel
