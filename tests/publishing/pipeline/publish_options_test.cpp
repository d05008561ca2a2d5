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

}  // namespace
}  // namespace zandrel
