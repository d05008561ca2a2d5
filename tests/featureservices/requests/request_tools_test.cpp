/*
 * Runs a feature calculation tool against a hosted table and checks what it leaves behind, then
 * checks how a service's JSON becomes server properties. The tool test goes the whole way from a
 * tenant's connection file to the table, while the property test calls one function on pairs of
 * JSON objects. Both are driven by a table of cases, and the runs of the tool test share one
 * server environment.
 */
#include "featureservices/requests/request_tools.h"

#include "featureservices/requests/request_setup.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(FeatureServiceRequestRunner, LeavesTheServerEnvironmentAsItWasAndTellsNoPassword) {
  const FileSystemPath database = TestFolder() / "db.gpkg";
  WorkspacePtr workspace;
  TablePtr table;
  std::string connection;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
  ASSERT_OK(workspace->CreateTable("notes", {{"text", FieldType::kString}}, table));
  ASSERT_OK(BuildConnectString(EnterpriseConnection(database), connection));
  WriteTestFile("tenants/t_main.gvx", connection);

  ServerEnvironment before;
  before.properties.Set(ServerProperty::kConnectionFileLocation, (TestFolder() / "tenants").Text());
  // An entry that is there before the run, so that a dropped value and an overwritten one would
  // both show in the comparison below.
  before.properties.Set("callerTypeInProc", "earlier");
  SetServerEnvironment(before);
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });

  const std::string service = R"({"databaseConnectionInfo": {"tenantId": "t", "dataSourceName": "main"},
      "fsRoot": {"capabilities": "Update", "tables": [{"id": 0, "name": "notes"}],
                 "adminServiceInfo": {"database": {"connectionAttributes": {"password": "hunter2"}}}}})";
  // The run needs the Update capability: with Query in its place it fails. The last case drops the
  // quote that closes the password, so the properties no longer parse, while the password is still
  // in the text that an error message might repeat.
  const std::pair<std::string, HRESULT> cases[] = {
      {service, S_OK},
      {ReplaceAll(service, "Update", "Query"), E_FAIL},
      {ReplaceAll(service, "hunter2\"", "hunter2"), E_FAIL},
  };
  for (const auto& [properties, expected] : cases) {
    SCOPED_TRACE(properties);
    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPKELMCalculateFeatureService(nullptr)));
    ASSERT_OK(
        run.SetInOrder({std::string("JavaZDS"), properties, std::string(R"({"serverLoggedInUser": "ann"})"),
                        std::string(R"({"calcExpression": [{"field": "text", "value": "a"}]})"), std::string("0")}));
    EXPECT_EQ(run.Execute(), expected);
    // This holds for the failing runs too, which have to restore the environment on their way out.
    EXPECT_EQ(GetServerEnvironment()->properties.ToJson().ToString(), before.properties.ToJson().ToString());
    for (const GPMessage& message : run.Messages().All())
      EXPECT_FALSE(Contains(message.text, "hunter2")) << message.text;
  }
}

TEST(FeatureServerProperties, AreTheServiceRootsAsText) {
  const char* kOwnership = R"({"layers": [{"ownershipBasedAccessControlForFeatures": {"allowOthersToQuery": false}}]})";
  // An empty text and a property that is not set are different results: realm is set to "", while
  // a missing syncEnabled is not set at all. syncRowsMovedOutsideFilter counts in the service
  // object and not in the root. Without ownership rules others may delete, but once a layer has
  // such rules and leaves allowOthersToDelete out, its text is empty.
  const struct {
    const char* root;
    const char* service;
    const char* name;
    std::optional<std::string> value;  // None when the property is not set.
  } cases[] = {
      {R"({"syncEnabled": false})", "{}", "syncEnabled", "false"},
      {R"({"syncEnabled": true})", "{}", "syncEnabled", "true"},
      {"{}", "{}", "syncEnabled", std::nullopt},
      {R"({"syncRowsMovedOutsideFilter": true})", "{}", "syncRowsMovedOutsideFilter", std::nullopt},
      {"{}", R"({"syncRowsMovedOutsideFilter": true})", "syncRowsMovedOutsideFilter", "true"},
      {"{}", "{}", "realm", ""},
      {R"({"allowGeometryUpdates": false})", "{}", "allowGeometryUpdates", "false"},
      {"{}", "{}", "canUseTopologicalSortForRelationshipOrdering", std::nullopt},
      {"{}", "{}", "enableOwnershipBasedAccessControl", "false"},
      {"{}", "{}", "allowOthersToDelete", "true"},
      {kOwnership, "{}", "enableOwnershipBasedAccessControl", "true"},
      {kOwnership, "{}", "allowOthersToQuery", "false"},
      {kOwnership, "{}", "allowOthersToDelete", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.root, c.service, c.name));
    JsonObject root;
    JsonObject service;
    ASSERT_OK(JsonObject::Parse(c.root, root));
    ASSERT_OK(JsonObject::Parse(c.service, service));
    const PropertySet properties = BuildFeatureServerProperties(root, service);
    const Variant* value = properties.Find(c.name);
    EXPECT_EQ(value ? std::optional(value->Text()) : std::nullopt, c.value);
  }
}

}  // namespace
}  // namespace zandrel
