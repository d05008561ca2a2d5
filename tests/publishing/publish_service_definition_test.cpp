#include "publishing/publish_service_definition.h"

#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Options that cannot be used are refused before the tool looks for its server, with one message that fits text that
// is no JSON as well as a JSON object that lacks a member, and that says which.
TEST(PublishServiceDefinition, RefusesOptionsThatCannotBeUsedAndSaysWhy) {
  const struct {
    const char* options;
    const char* why;
  } cases[] = {
      {"{publishedThroughPortal", "Failed parsing publish options."},
      {R"({"publishedThroughPortal": true})", "targetFolder missing"},
      {R"({"publishedThroughPortal": true, "targetFolder": "", "servicesPortalInfo": []})", "sdFullPath or sourceUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ToolRun run(MakeComObject<GPPublishServiceDefinition>(nullptr));
    ASSERT_OK(run.Set("in_sdp_id", "none"));
    ASSERT_OK(run.Set("in_publish_options", c.options));
    EXPECT_EQ(run.Execute(), E_INVALIDARG);
    std::string errors;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.IsError()) errors += std::to_string(message.code) + " " + message.text + "\n";
    }
    EXPECT_THAT(errors, HasSubstr("1358 The publish options cannot be used.")) << errors;
    EXPECT_THAT(errors, HasSubstr(c.why)) << errors;
    // A JSON object that lacks a member is no text that cannot be read.
    EXPECT_THAT(errors, Not(HasSubstr("cannot be read"))) << errors;
  }
}

}  // namespace
}  // namespace zandrel
