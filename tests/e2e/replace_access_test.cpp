#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/text/text.h"
#include "support/hosted_town.h"
#include "support/portal_publishing.h"
#include "support/test_server.h"
#include "support/testing.h"

// Every road that replaces, renames, edits or deletes a hosted service, its tables or its item, tried by one user on
// another's service: each is refused with the reason, and the service keeps its rows, its columns and its item.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

class ReplaceAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    JsonObject published;
    ASSERT_OK(PublishCsvItem(server_.WithToken(ann_), server_.SharingUrl(), "ann", "AnnLayer",
                             "x,y,name,Secret\n1,2,a,s1\n3,4,b,s2\n5,6,c,s3\n", published));
    ann_item_ = published["services"].Elements()[0]["serviceItemId"].Text();
    ASSERT_OK(PublishCsvItem(server_.WithToken(bob_), server_.SharingUrl(), "bob", "BobLayer",
                             "x,y,name\n7,8,d\n9,10,e\n", published));
    bob_item_ = published["services"].Elements()[0]["serviceItemId"].Text();
    JsonObject item;
    ASSERT_OK(server_.WithToken(bob_).Get(server_.SharingUrl() + "/content/items/" + bob_item_, item));
    bob_source_ = item["sourceItemId"].Text();
    ASSERT_FALSE(bob_source_.empty());
  }

  // Bob's overwrite from his CSV item of the service `name`, with the publish parameters that its analysis suggests.
  RequestParameters Overwrite(const std::string& name) const {
    JsonObject analysis;
    EXPECT_OK(server_.WithToken(bob_).Post(server_.SharingUrl() + "/content/features/analyze",
                                           {{"itemid", bob_source_}, {"filetype", "csv"}}, analysis));
    JsonObject parameters = analysis["publishParameters"].Members();
    parameters.Set("name", name);
    return {{"itemId", bob_source_},
            {"filetype", "csv"},
            {"overwrite", "true"},
            {"publishParameters", parameters.ToString()}};
  }

  // What ann's layer serves to ann: its rows, each with its fields, in order of their names.
  std::string AnnsRows() const {
    JsonObject reply;
    if (FAILED(server_.WithToken(ann_).Get(server_.RestUrl() + "/services/Hosted/AnnLayer/FeatureServer/0/query", reply,
                                           {{"where", "1=1"}, {"outFields", "name,Secret"}, {"f", "json"}}))) {
      const std::string why = GetErrorDescription();
      ClearErrorInfo();
      return "(no answer: " + why + ")";
    }
    std::string rows;
    for (const JsonValue& feature : reply["features"].Elements()) {
      rows += feature["attributes"]["name"].Text() + "=" + feature["attributes"]["Secret"].Text() + ";";
    }
    return rows;
  }

  std::string AnnsItemStatus() const {
    JsonObject status;
    EXPECT_OK(server_.WithToken(ann_).Get(server_.SharingUrl() + "/content/items/" + ann_item_ + "/status", status));
    return status["status"].Text();
  }

  // The sample map, its data copied in, as the service `type` ("MapServer" or "FeatureServer") `name` in `folder`:
  // `user`'s definition item, published by the portal. The description of the refusal, empty when it was made.
  std::string PublishDefinition(const std::string& user, const RestConnection& rest, const std::string& folder,
                                const std::string& name, const std::string& type) const {
    std::string draft = ReplaceAll(HostedTownDraft(), R"("Town")", fmt::format(R"("{}")", name));
    draft = ReplaceAll(draft, R"("folderName": "")", fmt::format(R"("folderName": "{}")", folder));
    if (type == "MapServer") {
      draft = ReplaceAll(draft, R"("type": "FeatureServer", "capabilities": "Query,Create,Update,Delete,Sync")",
                         R"("type": "MapServer", "capabilities": "Map,Query")");
    }
    // Numbered, since a file system may take names that differ in case for one.
    const FileSystemPath sd = TestFolder() / "out" / fmt::format("definition-{}.sd", ++definitions_);
    StageHostedTown(server_, sd, draft);
    const SharingAdmin portal(server_.PortalUrl(), rest);
    std::string item;
    EXPECT_OK(portal.AddItem(user, name, "Service Definition", sd, item));
    JsonObject reply;
    if (SUCCEEDED(portal.PublishItem(user, item, reply))) return "";
    const std::string why = GetErrorDescription();
    ClearErrorInfo();
    return why.empty() ? "(refused without a reason)" : why;
  }

  bool ServiceExists(const std::string& full_name, const std::string& type) const {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists(full_name, type, exists));
    return exists;
  }

  TestServer server_;
  const std::string ann_ = server_.CreateUser("ann");
  const std::string bob_ = server_.CreateUser("bob");
  std::string ann_item_;
  std::string bob_item_;
  std::string bob_source_;
  mutable int definitions_ = 0;
};

TEST_F(ReplaceAccess, NoRoadLetsAUserReplaceOrChangeAnothersService) {
  const std::string sharing = server_.SharingUrl();
  const std::string admin = server_.AdminUrl() + "/services";
  const std::string anns_rows = AnnsRows();
  ASSERT_EQ(anns_rows, "a=s1;b=s2;c=s3;");
  const struct {
    const char* road;
    std::string url;
    RequestParameters parameters;
    HRESULT refusal;
    const char* reason;
  } roads[] = {
      {"overwrite with his own item, naming her service", sharing + "/content/users/bob/publish", Overwrite("AnnLayer"),
       E_ACCESSDENIED, "another user's"},
      {"overwrite naming her service in another case", sharing + "/content/users/bob/publish", Overwrite("annlayer"),
       E_ACCESSDENIED, "another user's"},
      {"overwrite naming a service that is not his item's", sharing + "/content/users/bob/publish",
       Overwrite("Elsewhere"), E_ALREADYEXISTS, "not of 'Elsewhere'"},
      {"publish in her name", sharing + "/content/users/ann/publish", Overwrite("AnnLayer"), E_ACCESSDENIED,
       "no right"},
      {"replace her web layer with his",
       sharing + "/content/users/bob/replaceService",
       {{"toReplaceItemId", ann_item_}, {"replacementItemId", bob_item_}, {"replacedServiceName", "AnnOld"}},
       E_ACCESSDENIED,
       "no right"},
      {"replace his web layer with hers",
       sharing + "/content/users/bob/replaceService",
       {{"toReplaceItemId", bob_item_}, {"replacementItemId", ann_item_}, {"replacedServiceName", "BobOld"}},
       E_ACCESSDENIED,
       "no right"},
      {"refresh her item", sharing + "/content/items/" + ann_item_ + "/refresh", {}, E_ACCESSDENIED, "no right"},
      {"set her item's status",
       sharing + "/content/items/" + ann_item_ + "/status/update",
       {{"status", "failed"}},
       E_ACCESSDENIED,
       "no right"},
      {"update her item",
       sharing + "/content/users/ann/items/" + ann_item_ + "/update",
       {{"title", "Bob's"}},
       E_ACCESSDENIED,
       "no right"},
      {"delete her item",
       sharing + "/content/users/ann/items/" + ann_item_ + "/delete",
       {},
       E_ACCESSDENIED,
       "no right"},
      {"edit her service",
       admin + "/Hosted/AnnLayer.FeatureServer/edit",
       {{"service", JsonObject{{"serviceName", "AnnLayer"}, {"type", "FeatureServer"}}.ToString()}},
       E_ACCESSDENIED,
       ""},
      {"rename her service",
       admin + "/Hosted/AnnLayer.FeatureServer/rename",
       {{"serviceNewName", "Gone"}},
       E_ACCESSDENIED,
       ""},
      {"delete her service", admin + "/Hosted/AnnLayer.FeatureServer/delete", {}, E_ACCESSDENIED, ""},
      {"stop her service", admin + "/Hosted/AnnLayer.FeatureServer/stop", {}, E_ACCESSDENIED, ""},
      {"update her service's tiles", admin + "/Hosted/AnnLayer.FeatureServer/updateTiles", {}, E_ACCESSDENIED, ""},
      {"delete her service's tiles", admin + "/Hosted/AnnLayer.FeatureServer/deleteTiles", {}, E_ACCESSDENIED, ""},
      {"create over her service",
       admin + "/Hosted/createService",
       {{"service", JsonObject{{"serviceName", "AnnLayer"}, {"type", "FeatureServer"}}.ToString()}},
       E_ACCESSDENIED,
       ""},
      {"replace her service's input",
       admin + "/Hosted/AnnLayer.FeatureServer/input",
       {{"uploadId", "x"}},
       E_ACCESSDENIED,
       ""},
      {"drop her tables",
       admin + "/dropManagedTables",
       {{"service", JsonObject{{"serviceName", "AnnLayer"}, {"type", "FeatureServer"}}.ToString()},
        {"folderName", "Hosted"}},
       E_ACCESSDENIED,
       ""},
  };
  // The server's tools that replace, refresh, edit or delete services, which its jobs run as its administrator, take
  // jobs from administrators alone.
  std::vector<std::pair<std::string, std::string>> tools{{"PublishingTools", "PublishServiceDefinition"},
                                                         {"PublishingTools", "DeleteService"},
                                                         {"PublishingTools", "RefreshService"},
                                                         {"PublishingTools", "ManageFeatureService"},
                                                         {"PublishingTools", "PublishDatasetsInDataStore"},
                                                         {"SyncTools", "ApplyFeatureServiceEdits"},
                                                         {"SyncTools", "CalculateFeatureService"}};
  for (const auto& [service, task] : tools) {
    SCOPED_TRACE(task);
    const std::string url =
        fmt::format("{}/services/System/{}/GPServer/{}/submitJob", server_.RestUrl(), service, task);
    EXPECT_EQ(server_.WithToken(bob_).Post(url, {{"inputs", "[]"}}), E_ACCESSDENIED);
    ClearErrorInfo();
  }
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    JsonObject reply;
    const HRESULT hr = server_.WithToken(bob_).Post(road.url, road.parameters, reply);
    EXPECT_EQ(hr, road.refusal) << reply.ToString();
    EXPECT_THAT(GetErrorDescription(), HasSubstr(road.reason));
    ClearErrorInfo();
    // A publish that was taken has its job run before what it did is seen.
    if (const std::string item = reply["services"].Elements()[0]["serviceItemId"].Text();
        SUCCEEDED(hr) && !item.empty()) {
      JsonObject status;
      EXPECT_OK(AwaitItemStatus(server_.WithToken(bob_), sharing, item, status));
    }
    EXPECT_EQ(AnnsRows(), anns_rows);
    EXPECT_EQ(AnnsItemStatus(), "completed");
  }
  // His own service he overwrites, and its item is found and updated as that of a new service is.
  JsonObject published;
  EXPECT_OK(PublishAndWait(server_.WithToken(bob_), sharing + "/content/users/bob/publish", Overwrite("BobLayer"),
                           published));
  EXPECT_EQ(AnnsRows(), anns_rows);
  EXPECT_EQ(server_.Log().find("GetServiceItemId failed"), std::string::npos);

  // A definition of hers, given as the overwrite of his own service, is refused by the job that would replace hers.
  const FileSystemPath sd = TestFolder() / "out/annlayer.sd";
  ASSERT_NO_FATAL_FAILURE(StageHostedTown(server_, sd, ReplaceAll(HostedTownDraft(), R"("Town")", R"("AnnLayer")")));
  std::string item;
  ASSERT_OK(AddPortalFileItem(server_.WithToken(bob_), sharing,
                              {.file = sd, .type = "Service Definition", .user = "bob"}, item));
  EXPECT_EQ(PublishAndWait(server_.WithToken(bob_), sharing + "/content/users/bob/publish",
                           {{"itemId", item},
                            {"filetype", "serviceDefinition"},
                            {"overwrite", "true"},
                            {"publishParameters", JsonObject{{"name", "BobLayer"}}.ToString()}},
                           published),
            E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("is not that of the item"));
  ClearErrorInfo();
  EXPECT_EQ(AnnsRows(), anns_rows);
  EXPECT_EQ(AnnsItemStatus(), "completed");
}

// A user publishes into no folder that holds the server's own services, and under no name that a service of another
// user or of the server holds, of whatever type; beside a service of the user's own, and as an administrator, anywhere.
TEST_F(ReplaceAccess, AUserTakesNoFolderOfTheServersAndNoNameOfAnothers) {
  server_.CreateMapService("Maps/Base");
  const struct {
    const char* folder;
    const char* name;
    const char* type;
    const char* reason;
  } refused[] = {
      {"System", "BobSys", "MapServer", "The folder 'System' holds the server's own services"},
      {"system", "BobSys", "FeatureServer", "The folder 'system' holds the server's own services"},
      {"Hosted", "AnnLayer", "MapServer", "The name 'Hosted/AnnLayer' is taken by the FeatureServer"},
      {"hosted", "annlayer", "MapServer", "The name 'hosted/annlayer' is taken by the FeatureServer"},
      {"Maps", "Base", "FeatureServer", "The name 'Maps/Base' is taken by the MapServer"},
  };
  for (const auto& [folder, name, type, reason] : refused) {
    SCOPED_TRACE(fmt::format("{}/{}/{}", folder, name, type));
    EXPECT_THAT(PublishDefinition("bob", server_.WithToken(bob_), folder, name, type), HasSubstr(reason));
    EXPECT_FALSE(ServiceExists(fmt::format("{}/{}", folder, name), type));
  }
  EXPECT_EQ(AnnsRows(), "a=s1;b=s2;c=s3;");

  EXPECT_EQ(PublishDefinition("bob", server_.WithToken(bob_), "Hosted", "BobLayer", "MapServer"), "");
  EXPECT_TRUE(ServiceExists("Hosted/BobLayer", "MapServer"));
  EXPECT_EQ(PublishDefinition("admin", server_.Rest(), "System", "AdminSys", "MapServer"), "");
  EXPECT_TRUE(ServiceExists("System/AdminSys", "MapServer"));
  EXPECT_EQ(PublishDefinition("admin", server_.Rest(), "Hosted", "AnnLayer", "MapServer"), "");
  EXPECT_TRUE(ServiceExists("Hosted/AnnLayer", "MapServer"));
}

}  // namespace
}  // namespace zandrel
