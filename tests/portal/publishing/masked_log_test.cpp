#include "portal/publishing/masked_log.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(MaskedLog, ShowsNoSecret) {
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
