/*
 * Checks how a service's JSON description decides whether the file behind it exists, and which
 * error text goes with a refusal.
 */
#include "module/cache/cached_service.h"

#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

TEST(CheckServiceFileExists, LooksAtFilePathAndThenAtPath) {
  const std::string there = WriteTestFile("map.msd", "{}").Text();
  const auto service = [](const char* type, JsonObject properties) {
    return JsonObject{{"type", type}, {"properties", properties}};
  };
  // A filePath that isn't empty wins, even if its file is gone and path names an existing one.
  // That refusal leaves the error empty; only missing properties give a text. An image server
  // passes without a path, but still needs its properties.
  const struct {
    JsonObject service;
    bool exists;
    const char* error;
  } cases[] = {
      {service("MapServer", {{"filePath", ""}, {"path", there}}), true, ""},
      {service("MapServer", {{"filePath", there + ".gone"}, {"path", there}}), false, ""},
      {service("imageserver", {}), true, ""},
      {service("MapServer", {}), false, "Cannot find filePath property from service resource json properties."},
      {{{"type", "ImageServer"}}, false, "Cannot get Server resource json properties."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service.ToString());
    std::string error;
    EXPECT_EQ(CheckServiceFileExists(c.service, error), c.exists);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
