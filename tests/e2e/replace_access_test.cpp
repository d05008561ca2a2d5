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

  TestServer server_;
  const std::string ann_ = server_.CreateUser("ann");
  const std::string bob_ = server_.CreateUser("bob");
  std::string ann_item_;
  std::string bob_item_;
  std::string bob_source_;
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

}  // namespace
}  // namespace zandrel
