#include "handlers/overwrite_builders.h"

#include "platform/com/error_info.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The steps of the build fail with their codes alone: what the overwrite could not prepare is said by its caller.
TEST(OverwriteBuilders, FailingStepsSetNoErrorDescription) {
  const FSClient unconnected;
  RestConnection rest;
  std::string url;
  ClearErrorInfo();
  EXPECT_EQ(unconnected.connect(rest, url), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "");

  ScriptedServer server;
  server.On("/Town/FeatureServer", R"({"layers": [{"id": 0}, {"name": "no id"}], "tables": []})");
  server.On("/Town/FeatureServer/0", R"({"id": 0, "name": "wells", "fields": []})");
  OverwritePubParamsBuilder_FGDB builder;
  builder.fs_client_.restConnection = RestConnection();
  builder.fs_client_.serviceUrl = server.Url("/Town/FeatureServer");
  JsonObject service_info;
  EXPECT_EQ(builder.getHfsServiceInfo(service_info), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "");
  EXPECT_EQ(server.Requests("/Town/FeatureServer/0").size(), 1U);
}

}  // namespace
}  // namespace zandrel
