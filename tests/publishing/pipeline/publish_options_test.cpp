#include "publishing/pipeline/publish_options.h"

#include <optional>
#include <string>

#include "publishing/pipeline/pipeline_fixture.h"

// What the options of a publish through the portal read from their JSON.
namespace zandrel {
namespace {

constexpr std::string_view kPortalOptions =
    R"({"publishedThroughPortal": true, "targetFolder": "", "servicesPortalInfo": [], "sourceUrl": "http://h/x")";

struct FormatCase {
  std::string members;
  std::optional<int> format;  // Empty: the options are refused.
  std::string respects;
};

TEST(PublishOptions, TheHostedDataFormatIsANumberOrDecimalTextAndDaylightSavingIsText) {
  const FormatCase cases[] = {
      {R"("hostedDataFormat": 10)", 10, ""},
      {R"("hostedDataFormat": "10")", 10, ""},
      {R"("hostedDataFormat": " 7 ")", 7, ""},
      {R"("hostedDataFormat": "ten")", std::nullopt, ""},
      {R"("hostedDataFormat": "99999999999")", std::nullopt, ""},
      {R"("hostedDataFormat": true)", std::nullopt, ""},
      {R"("dateFieldsRespectsDayLightSavingTime": "true")", 0, "true"},
      {R"("dateFieldsRespectsDayLightSavingTime": true)", 0, ""},
  };
  for (const FormatCase& test : cases) {
    SCOPED_TRACE(test.members);
    PublishOptions options;
    const HRESULT hr = ParsePublishOptions(options, std::string(kPortalOptions) + ", " + test.members + "}");
    if (!test.format) {
      EXPECT_EQ(hr, E_INVALIDARG);
      continue;
    }
    ASSERT_OK(hr);
    EXPECT_EQ(options.hostedDataFormat, *test.format);
    EXPECT_EQ(options.dateFieldsRespectsDayLightSavingTime, test.respects);
  }
}

TEST(PublishOptions, AFlagIsSetOnlyByAJsonBooleanAndOverwriteOnlyThroughThePortal) {
  const std::string portal = std::string(kPortalOptions) + ", ";
  const struct {
    std::string text;
    bool overwrite, cache, urls, tiles;
  } cases[] = {
      {portal + R"("overwrite": "true", "serviceItemId": "i"})", false, false, true, false},
      {portal + R"("overwrite": true, "serviceItemId": "i"})", true, false, true, false},
      {portal + R"("overwrite": false, "tilesFromFeatures": "true"})", false, false, true, false},
      {portal + R"("tilesFromFeatures": true, "buildInitialCache": "true"})", false, false, true, true},
      {portal + R"("returnServiceUrls": "false", "buildInitialCache": true})", false, true, true, false},
      {portal + R"("returnServiceUrls": false})", false, false, false, false},
      {R"({"overwrite": true, "serviceItemId": "i"})", false, false, true, false},
      {R"({"publishedThroughPortal": "true", "buildInitialCache": 1})", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PublishOptions options;
    ASSERT_OK(ParsePublishOptions(options, c.text));
    EXPECT_EQ(options.overwrite, c.overwrite);
    EXPECT_EQ(options.buildInitialCache, c.cache);
    EXPECT_EQ(options.returnServiceUrls, c.urls);
    EXPECT_EQ(options.tilesFromFeatures, c.tiles);
  }
  // A flag given as text does not make the portal's options required.
  PublishOptions options;
  ASSERT_OK(ParsePublishOptions(options, R"({"publishedThroughPortal": "true"})"));
  EXPECT_FALSE(options.publishedThroughPortal);
}

}  // namespace
}  // namespace zandrel
