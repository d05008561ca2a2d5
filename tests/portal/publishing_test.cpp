#include "platform/geoprocessing/tool_catalog.h"
#include "portal/publishing/published_services.h"
#include "portal/publishing/tool_runner.h"
#include "support/testing.h"

namespace zandrel::PortalUtils {
namespace {

using ::testing::HasSubstr;

TEST(ToolRunner, GivesTheOutputsOrTheErrorsOfATool) {
  ASSERT_OK(LoadToolLibrary());
  std::vector<GPData> outputs;
  ASSERT_OK(ExecuteTool("AvailableFonts", {}, &outputs));
  EXPECT_THAT(ToText(outputs.at(0)), HasSubstr("familyName"));

  EXPECT_EQ(ExecuteTool("DownloadPortalItemData", {}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "A value is required for 'sourceUrl'. A value is required for 'fileName'. ");
}

TEST(PublishedServices, GetTheirAdministrativeUrl) {
  std::string found;
  ASSERT_OK(MakeAdminServiceUrl("http://h/x/REST/SERVICES/A/B/FeatureServer", found));
  EXPECT_EQ(found, "http://h/x/REST/admin/SERVICES/A/B/FeatureServer");
  EXPECT_EQ(MakeAdminServiceUrl("http://h/x/services/B", found), E_FAIL);
}

}  // namespace
}  // namespace zandrel::PortalUtils
