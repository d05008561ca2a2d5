#include "handlers/packages/package_deployment.h"

#include "handlers/packages/vector_tile_package_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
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

class StartingHandler : public VectorTilePackageHandler {
 public:
  using VectorTilePackageHandler::AddServiceConfigurationAndStarting;
  using VectorTilePackageHandler::VectorTilePackageHandler;
};

// In the containerised deployment a service is added stopped and then started; a start that fails leaves the service
// there, with a warning, and the deployment succeeds.
TEST(AddServiceConfigurationAndStarting, AStartThatFailsIsAWarningAndTheServiceStays) {
  const TestServer server;
  ScriptedServer scripted;
  scripted.On("/tolvar/admin/services/createService", R"({"status": "success"})");
  scripted.On("/tolvar/admin/services/Roads.VectorTileServer/start", [](const ScriptedServer::Request&) {
    return ScriptedServer::Answer{R"({"error": {"code": 500, "message": "It did not start."}})", 500};
  });
  const ComPtr<IGPMessages> messages = NewGPMessages();
  const ServerMsgMgr manager(messages.Get(), nullptr);
  const StartingHandler handler(&manager, TestFolder(), server.Connection().At(scripted.Url("/tolvar")));
  const ServiceConfiguration configuration(
      "", JsonObject{{"serviceName", "Roads"}, {"type", "VectorTileServer"}, {"configuredState", "STARTED"}});

  EXPECT_OK(handler.AddServiceConfigurationAndStarting(&configuration));
  const std::vector<ScriptedServer::Request> added = scripted.Requests("/tolvar/admin/services/createService");
  ASSERT_EQ(added.size(), 1U);
  JsonObject sent;
  ASSERT_OK(JsonObject::Parse(added[0].parameters.at("service"), sent));
  EXPECT_EQ(sent["configuredState"].Text(), "STOPPED");
  EXPECT_EQ(scripted.Requests("/tolvar/admin/services/Roads.VectorTileServer/start").size(), 1U);
  ASSERT_EQ(messages->Count(), 1);
  EXPECT_TRUE(messages->All()[0].IsWarning());
  EXPECT_EQ(messages->All()[0].code, 2504);
  EXPECT_EQ(handler.AddServiceConfigurationAndStarting(nullptr), E_POINTER);
}

}  // namespace
}  // namespace zandrel
