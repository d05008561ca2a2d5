/*
 * Takes the sample map through the steps of hosted publishing, and plants or checks the state that
 * an overwrite of the service has to deal with. The draft is staged into a service definition
 * file, whose path then goes into the publish options. The view helpers work on the published
 * service through the server's admin URL, one writing the marks of a view and the other reading
 * them back, while the replica is written straight into the managed database. The service must
 * therefore be published before the view helpers are called.
 */
#include "support/hosted_town.h"

#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/workspace.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

std::string TownAdminUrl(const TestServer& server) { return server.AdminUrl() + "/services/Hosted/Town.FeatureServer"; }

}  // namespace

std::string HostedTownDraft() {
  // The text is a format string, so each literal brace is doubled and the lone {} in documentPath
  // takes the path of the map document.
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 1, "byReference": false,
  "properties": {{"CallingContext": 0, "PortalVersion": "8.0", "IsPortal": "true"}},
  "itemInfo": {{"title": "Town", "tags": ["town"], "snippet": "The town"}},
  "resources": [{{"name": "Town", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "Town", "type": "FeatureServer", "capabilities": "Query,Create,Update,Delete,Sync",
    "clusterName": "default", "configuredState": "STARTED", "properties": {{}}}}}}]}}}})",
                     (TestFolder() / "data/sample.msd").Text());
}

void StageHostedTown(const TestServer& server, const FileSystemPath& sd, const std::string& draft) {
  // The default draft names data/sample.msd in the test folder, so the map is written there before
  // the tool stages the draft.
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath path = WriteTestFile("out/town.sddraft", draft);
  const ToolOutcome staged =
      server.Run("StageService", {"in_service_definition_draft=" + path.Text(), "out_service_definition=" + sd.Text()});
  // A failed ASSERT leaves only this function, so the caller still runs on, with the test marked
  // as failed.
  ASSERT_TRUE(staged.Succeeded()) << staged.Messages();
}

JsonObject HostedTownPublishOptions(const FileSystemPath& sd, bool overwrite) {
  // The same item ID appears here and as serviceItemId below, which ties the published service to
  // one portal item on a first publish and on an overwrite alike.
  const JsonObject item{{"type", "FeatureServer"}, {"itemId", kHostedTownItemId}};
  return {{"publishedThroughPortal", true},
          {"sdFullPath", sd.Text()},
          {"targetFolder", "Hosted"},
          {"servicesPortalInfo", JsonArray{item}},
          {"dateFieldsTimezoneID", "Europe/Oslo"},
          {"overwrite", overwrite},
          {"serviceItemId", kHostedTownItemId}};
}

std::vector<std::string> DefinitionTables(const JsonObject& definition) {
  std::vector<std::string> tables;
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& layer : definition[list].Elements())
      tables.push_back(layer["adminLayerInfo"]["tableName"].Text());
  }
  return tables;
}

void AddTownView(const TestServer& server) {
  const JsonObject configuration = server.Get(TownAdminUrl(server));
  // The edits below go through definition and layer, but configuration is what gets posted. They
  // count only because Members() reaches into the same object, so don't replace these with deep
  // copies.
  JsonObject definition = configuration["jsonProperties"].Members();
  definition.Set("hasViews", true);
  definition["adminServiceInfo"].Members().Set("serviceViews", JsonArray{JsonObject{{"name", "TownView"}}});
  for (const JsonValue& layer : definition["layers"].Elements()) {
    // Only layer 0 is marked; the other layers go back as they came.
    if (layer["id"] != 0) continue;
    layer.Members().Set("hasViews", true);
    layer["adminLayerInfo"].Members().Set("layerViews", JsonArray{JsonObject{{"name", "TownView"}}});
  }
  server.Post(TownAdminUrl(server) + "/edit", {{"service", configuration.ToString()}});
}

void ExpectTownViewKept(const TestServer& server) {
  const JsonObject kept = server.Get(TownAdminUrl(server))["jsonProperties"].Members();
  EXPECT_EQ(kept["hasViews"], JsonValue(true));
  EXPECT_EQ(kept["adminServiceInfo"]["serviceViews"].Elements().Size(), 1u);
  // Starts as false so that a definition that has lost layer 0 altogether fails the test too,
  // instead of passing for want of a layer to look at.
  bool layer_views = false;
  for (const JsonValue& layer : kept["layers"].Elements()) {
    if (layer["id"] == 0) layer_views = layer["adminLayerInfo"]["layerViews"].Elements().Size() == 1;
  }
  EXPECT_TRUE(layer_views) << kept.ToString();
}

void RegisterTownReplica(const TestServer& server) {
  WorkspacePtr managed;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server.Root() / "data/managed.gpkg", managed));
  Replica replica{
      .name = "field", .owner = "admin", .service_url = server.RestUrl() + "/services/Hosted/Town/FeatureServer"};
  ASSERT_OK(RegisterReplica(*managed, replica));
}

}  // namespace zandrel
