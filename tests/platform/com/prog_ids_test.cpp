/*
 * Checks that a ProgID is turned into its class id whatever its letter case and with or without
 * the version suffix, and that unknown names are refused.
 */
#include "platform/com/prog_ids.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CLSIDFromProgID, KnowsTheFactoriesWithAndWithoutTheirVersion) {
  const std::pair<std::string_view, GUID> rows[] = {
      {"kelmDataSourcesGDB.FileGDBWorkspaceFactory.1", "{71FE75F0-EA0C-4406-873E-B7D53748AE7E}"_guid},
      {"kelmdatasourcesgdb.filegdbworkspacefactory", "{71FE75F0-EA0C-4406-873E-B7D53748AE7E}"_guid},
      {"kelmDataSourcesFile.SDCWorkspaceFactory.1", kOlderRuntimeDataClass},
  };
  for (const auto& [prog_id, expected] : rows) {
    GUID clsid{};
    ASSERT_OK(CLSIDFromProgID(prog_id, clsid));
    EXPECT_EQ(clsid, expected) << prog_id;
  }
  GUID clsid{};
  // The near misses matter most: ".1" is a version with no name before it, and the last is a known
  // factory without its library prefix.
  for (const char* unknown : {"", ".1", "kelmDataSourcesGDB.Nothing", "FileGDBWorkspaceFactory"}) {
    EXPECT_EQ(CLSIDFromProgID(unknown, clsid), REGDB_E_CLASSNOTREG) << unknown;
  }
}

}  // namespace
}  // namespace zandrel
