#include <cstdlib>

#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_run.h"
#include "portal/client/portal_client.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/published_services.h"
#include "portal/tools/sign_in_to_portal.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string AddItem(const TestServer& server, const std::string& data) {
  const RequestParameters item{{"title", "Data"}, {"type", "CSV"}, {"typeKeywords", "Table"}, {"text", data}};
  return server.Post(server.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
}

std::string OnLocalhost(const std::string& url) { return ReplaceAll(url, "127.0.0.1", "localhost"); }

std::string ItemOfService(const TestServer& server, const std::string& url) {
  const JsonObject found = server.Get(server.SharingUrl() + "/search", {{"field", "url"}, {"text", url}});
  return found["results"].Elements()[0]["id"].Text();
}

TEST(PortalAccount, SignsInAndOutWithoutShowingThePassword) {
  const TestServer server;
  server.CreateUser("ann");
  ASSERT_TRUE(server.Run("SignOutFromPortal").Succeeded());

  const ToolOutcome refused = server.Run("SignInToPortal", {"username=ann", "password=wrong-password"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.Output("out_results"), "false");
  EXPECT_THAT(server.Run("SignInToPortal", {"username=ann", "password=ann-password", "portal_url=http://elsewhere/"})
                  .Messages("error"),
              HasSubstr("The active portal is"));

  const ToolOutcome accepted = server.Run("SignInToPortal", {"username=ann", "password=ann-password"});
  EXPECT_THAT(accepted.Messages(), HasSubstr("Successfully signed in to " + server.PortalUrl()));
  EXPECT_EQ(accepted.Output("out_results"), "true");
  EXPECT_THAT(refused.json.ToString() + accepted.json.ToString() + server.Log(), Not(HasSubstr("-password")));

  const ToolOutcome again = server.Run("SignInToPortal", {"username=bob", "password=x"});
  EXPECT_TRUE(again.Succeeded());
  EXPECT_TRUE(again.HasMessage(1561));
  // Each of the three inputs is marked as having no effect, unless the portal's URL is wrong outright.
  for (const char* portal_url : {"", "http://elsewhere/"}) {
    SCOPED_TRACE(portal_url);
    ToolRun run(ComPtr<IGPFunction>::Adopt(new GPSignInToPortal(nullptr)));
    ASSERT_OK(run.SetInOrder({"bob", "x"}));
    if (*portal_url) {
      ASSERT_OK(run.Set("portal_url", portal_url));
    }
    IgnoreFailure(run.Validate());
    std::map<int, std::pair<GPMessageType, int>> marks;
    for (const GPMessage& message : run.Messages().All()) {
      if (message.parameter) marks[*message.parameter] = {message.type, message.code};
    }
    const std::pair warned{GPMessageType::kWarning, 1561};
    EXPECT_EQ(marks[0], warned);
    EXPECT_EQ(marks[1], warned);
    EXPECT_EQ(marks[2].first, *portal_url ? GPMessageType::kError : GPMessageType::kWarning);
    EXPECT_EQ(std::ranges::count(run.Messages().All(), 2, &GPMessage::parameter), 1);
  }
  EXPECT_THAT(server.Run("SignOutFromPortal").Messages(), HasSubstr("Signing out from"));
  EXPECT_FALSE(server.Run("SignInToPortal", {"username=bob", "password=x"}).Succeeded());
}

TEST(DownloadPortalItemData, PutsTheDataIntoAnUpload) {
  const TestServer server;
  const std::string url = server.SharingUrl() + "/content/items/" + AddItem(server, "a,b\n") + "/data";
  const ToolOutcome outcome =
      server.RunInside("DownloadPortalItemData", {"sourceUrl=" + OnLocalhost(url), "fileName=rows.csv"});
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  ASSERT_OK(server.Admin().DownloadUpload(outcome.Output("tvxUploadItemId"), TestFolder() / "copy"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "copy"), "a,b\n");

  const struct {
    std::string url, file_name, error;
  } cases[] = {
      {url, "..\\x.zip", "Invalid file name."},
      {ReplaceAll(url, "http://", "http://ann:pa55w0rd@") + "?token=t0ps3cret", "a",
       "The input url is not to a portal item data."},
      {"http://2852039166/sharing/content/items/a/data", "a", "Invalid url: blocked host."},
      {server.SharingUrl() + "/content/items/absent/data", "a", "The download failed."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(
        server.RunInside("DownloadPortalItemData", {"sourceUrl=" + c.url, "fileName=" + c.file_name}).Messages("error"),
        HasSubstr(c.error));
  }
  EXPECT_THAT(server.Log(), Not(HasSubstr("t0ps3cret")));
  EXPECT_THAT(server.Log(), Not(HasSubstr("pa55w0rd")));
  EXPECT_THAT(server.Log(), HasSubstr("Downloading portal item data: " + url + "\n"));

  server.CreateUser("ann");
  server.SignInAs("ann");
  EXPECT_TRUE(server.RunInside("DownloadPortalItemData", {"sourceUrl=" + url, "fileName=a"}).HasMessage(1506));
}

// The file arrives in a folder of its own, so that a file of that name in the temporary folder is neither
// overwritten nor deleted, and nothing stays behind, whether the run succeeds or not.
TEST(DownloadPortalItemData, LeavesTheTemporaryFolderAsItFoundIt) {
  const TestServer server;
  const std::string url = server.SharingUrl() + "/content/items/" + AddItem(server, "a,b\n") + "/data";
  const FileSystemPath temp = TestFolder() / "tmp";
  ASSERT_OK(temp.CreateDirectory());
  WriteTestFile("tmp/rows.csv", "someone else's");

  const std::optional<std::string> earlier = GetEnvironmentVariable("TMPDIR");
  setenv("TMPDIR", temp.Text().c_str(), 1);
  const ToolOutcome succeeded = server.RunInside("DownloadPortalItemData", {"sourceUrl=" + url, "fileName=rows.csv"});
  const ToolOutcome failed =
      server.RunInside("DownloadPortalItemData",
                       {"sourceUrl=" + server.SharingUrl() + "/content/items/absent/data", "fileName=rows.csv"});
  earlier ? setenv("TMPDIR", earlier->c_str(), 1) : unsetenv("TMPDIR");

  ASSERT_TRUE(succeeded.Succeeded()) << succeeded.Messages();
  EXPECT_FALSE(failed.Succeeded());
  std::vector<FileSystemPath> left;
  ASSERT_OK(temp.List(left));
  EXPECT_EQ(left, std::vector<FileSystemPath>{temp / "rows.csv"});
  EXPECT_EQ(ReadTestFile(temp / "rows.csv"), "someone else's");
  ASSERT_OK(server.Admin().DownloadUpload(succeeded.Output("tvxUploadItemId"), TestFolder() / "copy"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "copy"), "a,b\n");
}

TEST(ReplaceWebLayer, KeepsTheTargetsItemAndArchivesItsService) {
  const TestServer server;
  const std::string target = server.CreateMapService("Roads", TestServer::Hosted());
  const std::string update = server.CreateMapService("Roads2", TestServer::Hosted());
  const std::string target_item = ItemOfService(server, target);

  const std::pair<std::vector<std::string>, int> refusals[] = {
      {{"target_layer=absent", "update_layer=" + update}, 732},
      {{"target_layer=" + target, "update_layer=" + target_item}, 733},
      {{"target_layer=" + target, "update_layer=" + update, "archive_layer_name=Roads2"}, 2917},
      {{"target_layer=" + target, "update_layer=" + update, "archive_layer_name=a/b"}, 2988},
  };
  for (const auto& [arguments, code] : refusals) {
    const ToolOutcome refused = server.Run("ReplaceWebLayer", arguments);
    EXPECT_TRUE(refused.HasMessage(code)) << code;
    EXPECT_EQ(DelimitedList(refused.Messages("error"), '\n').size(), 1U) << refused.Messages();
  }

  const ToolOutcome outcome =
      server.Run("ReplaceWebLayer", {"target_layer=" + target + "/0", "update_layer=" + OnLocalhost(update)});
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(outcome.Output("updated_target_layer"), server.PortalUrl() + "/home/item.html?id=" + target_item);
  const std::string archive = outcome.Parameter("archive_layer_name");
  EXPECT_THAT(archive, ::testing::MatchesRegex("Roads_archive_[0-9]{8}"));
  EXPECT_EQ(ItemOfService(server, target), target_item);
  EXPECT_EQ(ItemOfService(server, update), "");
  EXPECT_NE(ItemOfService(server, server.Connection().ServiceRestUrl(archive, ServiceType::kMapServer)), "");
}

TEST(PortalClient, TakesTheItemUrlFromADataUrlWithoutItsQuery) {
  struct Case {
    std::string data_url;
    std::string item_url;  // Empty where the URL is refused.
  };
  const Case cases[] = {
      {"https://h:7443/portal/sharing/rest/content/items/a1/data?token=secret&f=json",
       "https://h:7443/portal/sharing/rest/content/items/a1"},
      {"http://h/sharing/content/items/a1/DATA", "http://h/sharing/content/items/a1"},
      {"http://h/sharing/rest/content/items/a1/data/info", ""},
      {"http://h/sharing/rest/content/items/a1?x=/data", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_url);
    std::string item_url = "unchanged";
    if (c.item_url.empty()) {
      EXPECT_EQ(PortalClient::GetItemUrlFromDataUrl(c.data_url, item_url), E_FAIL);
      EXPECT_EQ(item_url, "unchanged");
    } else {
      ASSERT_OK(PortalClient::GetItemUrlFromDataUrl(c.data_url, item_url));
      EXPECT_EQ(item_url, c.item_url);
    }
  }
}

TEST(PortalClient, ChangesAnItemInItsFolderForTheRequestsUser) {
  const TestServer server;
  const std::string id = AddItem(server, "x");
  const std::string folder =
      server.Post(server.SharingUrl() + "/content/users/admin/createFolder", {{"title", "Work"}})["folder"]["id"]
          .Text();
  PortalClient client;
  EXPECT_EQ(client.Initialize(), E_UNEXPECTED);
  EXPECT_EQ(client.Refresh("http://h"), E_UNEXPECTED);
  server.Enter();
  ASSERT_OK(client.Initialize());

  JsonObject reply;
  ASSERT_OK(client.MoveItems(id, folder, reply));
  ASSERT_OK(client.AddItemTypeKeyword(id, "Synced"));
  std::vector<std::string> keywords;
  ASSERT_OK(client.GetItemTypeKeywords(id, keywords));
  EXPECT_THAT(keywords, ElementsAre("Table", "Synced"));

  ASSERT_OK(client.UpdateItemStatus(folder, id, "failed", "No luck."));
  EXPECT_EQ(server.Get(client.BuildItemUrl(id) + "/status")["statusMessage"].Text(), "No luck.");

  for (const char* content : {R"({"run":1})", R"({"run":2})"})
    ASSERT_OK(client.ReplaceItemResource(id, WriteTestFile("sync.json", content)));
  EXPECT_EQ(server.Get(client.BuildItemUrl(id) + "/resources/sync.json").ToString(), R"({"run":2})");
  const std::string user_item_url = client.BuildUserItemUrl(folder, id);
  for (const char* prefix : {"x", "x/"}) {
    SCOPED_TRACE(prefix);
    ASSERT_OK(client.AddItemResource(user_item_url, "x", TestFolder() / "sync.json"));
    ASSERT_OK(client.RemoveItemResource(user_item_url, prefix, "sync.json"));
    EXPECT_OK(server.Rest().Get(client.BuildItemUrl(id) + "/resources/sync.json", reply));  // Not the one removed.
    EXPECT_TRUE(FAILED(server.Rest().Get(client.BuildItemUrl(id) + "/resources/x/sync.json", reply)));
  }

  ASSERT_OK(
      client.UpdateItemInfoFile(client.BuildUserItemUrl(folder, id), TestFolder() / "sync.json", "application/json"));
  ASSERT_OK(client.GetItemInfoFile(id, "sync.json", reply));
  EXPECT_EQ(reply["run"].AsInt(), 2);
}

TEST(DataStores, DescribesOnlyStoresThatHaveAPortalItemAndAreNotManaged) {
  const TestServer server;
  const JsonObject cloud = server.Post(
      server.AdminUrl() + "/data/registerItem",
      {{"item", R"({"path": "/cloudStores/Tiles", "type": "cloudStore", "info": {"connectionString": "s3cret"}})"}});
  const ComPtr<IGPMessages> messages = NewGPMessages();
  const ServerMsgMgr sink(messages.Get(), nullptr);
  DataStoreKind kind{};
  DataStoreItem item;

  // Found by its portal item, in any letter case; a store under "/cloudStores/" comes with its connection.
  ASSERT_OK(PortalUtils::DescribeDataStore(server.Admin(), ToUpper(cloud["portalProperties"]["itemID"].Text()), sink,
                                           kind, item));
  EXPECT_EQ(kind, PortalUtils::kAnyCloudStore);
  EXPECT_EQ(item.ConnectionString(), "s3cret");
  EXPECT_EQ(messages->Count(), 0);

  struct Refusal {
    std::string id;
    std::string message;
    std::string description;
  };
  std::optional<DataStoreItem> managed;
  ASSERT_OK(server.Admin().FindDataStoreItem("/enterpriseDatabases/Managed", managed));
  ASSERT_TRUE(managed);
  // A managed store has its portal item, and is refused by its path as by that item.
  const Refusal refusals[] = {
      {"/enterpriseDatabases/Managed", "The datastore should not be managed.", "Data store is managed."},
      {managed->PortalItemId(), "The datastore should not be managed.", "Data store is managed."},
      {"absent", "Failed to find the data store with item id: absent",
       "Failed to find the data store with item id: absent"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.id);
    item = {};
    EXPECT_EQ(PortalUtils::DescribeDataStore(server.Admin(), r.id, sink, kind, item), E_FAIL);
    EXPECT_EQ(GetErrorDescription(), r.description);
    ASSERT_GT(messages->Count(), 0);
    EXPECT_EQ(messages->All().back().code, 623);
    EXPECT_THAT(messages->All().back().text, HasSubstr(r.message));
    EXPECT_TRUE(item.json.IsEmpty());
  }
}

TEST(PublishedServices, AHostedServiceGetsAConnectionToItsDatabase) {
  const TestServer server;
  JsonObject description;
  const FileSystemPath file = WriteSampleData(TestFolder() / "parcels");
  const std::string url = server.CreateFeatureService("Parcels", {}, file);
  const std::string before = ReadTestFile(file);
  ASSERT_OK(PortalUtils::GetHostedServiceAdminInfo(server.Admin(), url, description));
  EXPECT_TRUE(ReadTestFile(file) == before) << "Only reading the database changed it.";
  const JsonObject database = description["adminServiceInfo"]["database"].Members();
  EXPECT_EQ(database.Size(), 2U);
  EXPECT_EQ(database["cimWorkspaceFactory"].Text(), "Gvx");
  WorkspacePtr workspace;
  EXPECT_OK(Workspace::OpenFromString(database["cimConnectionString"].Text(), workspace));

  DataStoreItem item;
  EXPECT_EQ(PortalUtils::FindDataStoreItem(server.Admin(), "absent", item), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Failed to find the data store with item id: absent");
}

}  // namespace
}  // namespace zandrel
