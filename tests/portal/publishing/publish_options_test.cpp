#include "portal/publishing/publish_options.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PublishOptions, AnEmptyTextKeepsTheDefaults) {
  PublishOptions options;
  ASSERT_OK(ParsePublishOptions(options, ""));
  EXPECT_TRUE(options.returnServiceUrls);
  EXPECT_FALSE(options.publishedThroughPortal);
  EXPECT_EQ(options.hostedDataFormat, 0);
  EXPECT_TRUE(options.servicesPortalInfo.IsEmpty());
}

TEST(PublishOptions, ReadsWhatAPortalSends) {
  PublishOptions options;
  ASSERT_OK(ParsePublishOptions(options, R"({"publishedThroughPortal": true, "targetFolder": "City",
      "servicesPortalInfo": [{"type": "Feature Service", "itemId": "abc"}], "sourceUrl": "http://h/sd",
      "editorTrackingInfo": {"enableEditorTracking": true}, "hostedDataFormat": 2, "returnServiceUrls": false,
      "dateFieldsTimezoneID": "UTC"})"));
  EXPECT_EQ(options.targetFolder, "City");
  ASSERT_EQ(options.servicesPortalInfo.Size(), 1u);
  EXPECT_EQ(options.servicesPortalInfo[0]["itemId"].Text(), "abc");
  EXPECT_TRUE(options.enableEditorTracking);
  EXPECT_EQ(options.hostedDataFormat, 2);
  EXPECT_FALSE(options.returnServiceUrls);
  EXPECT_EQ(options.dateFieldsTimezoneID, "UTC");
  EXPECT_EQ(options.document["sourceUrl"].Text(), "http://h/sd");
}

TEST(PublishOptions, RefusesWhatAPortalPublishLacksAndValuesOfTheWrongKind) {
  const struct {
    const char* text;
    const char* sentence;
  } cases[] = {
      {"not json", "Failed parsing publish options."},
      {R"({"publishedThroughPortal": true})", "targetFolder missing"},
      {R"({"publishedThroughPortal": true, "targetFolder": ""})", "servicesPortalInfo missing"},
      {R"({"publishedThroughPortal": true, "targetFolder": "", "servicesPortalInfo": {"type": "x"}})",
       "servicesPortalInfo"},
      {R"({"publishedThroughPortal": true, "targetFolder": "", "overwrite": true})", "serviceItemId is missing"},
      {R"({"publishedThroughPortal": true, "targetFolder": "", "servicesPortalInfo": []})", "sdFullPath or sourceUrl"},
      {R"({"vanuSceneFromFeatures": true})", "required if vanuSceneFromFeatures is true"},
      {R"({"publishedThroughPortal": true, "targetFolder": "", "servicesPortalInfo": [], "sdFullPath": "a",
           "hostedDataFormat": "2"})",
       "hostedDataFormat"},
      {R"({"buildInitialCache": "yes"})", "buildInitialCache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PublishOptions options;
    EXPECT_EQ(ParsePublishOptions(options, c.text), E_INVALIDARG);
    EXPECT_THAT(DescribeFailure(E_INVALIDARG), HasSubstr(c.sentence));
  }
}

TEST(PublishOptions, ALogShowsNoSecret) {
  const std::string logged = MaskedForLog(std::string_view(R"({"sourceUrl": "https://h/sd?f=json&token=T0KEN",
      "token": "T0KEN", "service": {"properties": {"ConnectionString": "DATABASE=/x.gpkg;USER=u;PASSWORD=S3CRET",
      "adminPassword": "S3CRET", "filePath": "/data/town.msd"}}, "overwrite": true})"));
  EXPECT_THAT(logged, Not(HasSubstr("T0KEN")));
  EXPECT_THAT(logged, Not(HasSubstr("S3CRET")));
  EXPECT_THAT(logged, HasSubstr("/data/town.msd"));
  EXPECT_THAT(logged, HasSubstr("USER=u"));
  EXPECT_THAT(MaskedForLog(std::string_view("DATABASE=/x.gpkg;PASSWORD=S3CRET")), Not(HasSubstr("S3CRET")));
}

}  // namespace
}  // namespace zandrel
