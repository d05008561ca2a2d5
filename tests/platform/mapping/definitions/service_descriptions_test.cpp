#include "platform/mapping/definitions/service_descriptions.h"

#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

ServiceConfiguration Service(std::string_view type, JsonObject properties = {}) {
  return ServiceConfiguration(
      "", JsonObject{{"serviceName", "Town"}, {"type", std::string(type)}, {"properties", properties}});
}

TEST(ServiceDescriptions, OnlyACachedMapOrFeatureAccessIsDescribedAndAFailedWriteFails) {
  const FileSystemPath document = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath stage = TestFolder() / "stage";
  const JsonObject cached{{"isCached", "true"}};
  const struct {
    const char* name;
    ServiceConfiguration configuration;
    bool blocked;
    HRESULT hr;
  } cases[] = {
      {"a cached map", Service("MapServer", cached), false, S_OK},
      {"a map without a cache or feature access", Service("MapServer"), false, S_FALSE},
      {"a geoprocessing service", Service("GPServer"), false, E_FAIL},
      {"a description that cannot be written", Service("MapServer", cached), true, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(stage.DeleteTree());
    ASSERT_OK(stage.CreateDirectories());
    if (c.blocked) {
      ASSERT_OK((stage / kMapServerDescriptionFile).CreateDirectories());
    }
    const HRESULT hr = WriteServiceDescriptions(stage, document, c.configuration, 310);
    EXPECT_EQ(hr, c.hr == S_OK ? S_OK : hr);
    EXPECT_EQ(SUCCEEDED(hr), SUCCEEDED(c.hr));
    EXPECT_EQ((stage / kMapServerDescriptionFile).IsFile(), c.hr == S_OK);
    EXPECT_FALSE((stage / kFeatureServerDescriptionFile).Exists());
  }
}

}  // namespace
}  // namespace zandrel
