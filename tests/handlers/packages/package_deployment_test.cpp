#include "handlers/packages/package_deployment.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A server whose cache directory is a registered cloud store, outside the containerised deployment, takes a tile
// cache there only when the setting allows it.
TEST(CacheLocation, ACacheDirectoryInACloudStoreIsRefusedUnlessTheSettingAllowsIt) {
  const TestServer server;
  ScriptedServer scripted;
  scripted.On("/tolvar/admin/system/directories", R"({"directories": [
      {"name": "tiles", "directoryType": "CACHE", "physicalPath": "/cloudStores/Tiles", "virtualPath": ""},
      {"name": "out", "directoryType": "OUTPUT", "physicalPath": "/tmp/out", "virtualPath": "/rest/directories/out"}]})");
  const ServerAdmin admin(server.Connection().At(scripted.Url("/tolvar")));
  static constexpr ServerLogger log("CacheLocation test");

  PackageDeployment::ServerFolders folders;
  PackageDeployment::CacheLocation refused;
  EXPECT_EQ(refused.GetServerFolders(admin, false, log, folders), E_FAIL);
  EXPECT_EQ(GetErrorDescription(),
            "Please select physical local drive path for cache path for hosted tile layer publishing.");
  EXPECT_EQ(refused.Store(), nullptr);

  // Allowed, the store is looked for; this server has none of that name.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "AllowCloudPublishingForQuellmereServer", 1));
  PackageDeployment::CacheLocation allowed;
  EXPECT_EQ(allowed.GetServerFolders(admin, false, log, folders), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Failed to connect to cloud store at /cloudStores/Tiles.");
  EXPECT_TRUE(allowed.IsCloudStore());
}

}  // namespace
}  // namespace zandrel
