#include "server/http_calls.h"

namespace zandrel {
namespace {

TEST(Access, RefusesCallersWithoutTheRight) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  server.CreateMapService("Roads");
  const std::string hosted = server.CreateMapService("Tiles", TestServer::Hosted());
  server.CreateFeatureService("Wells");
  const std::string content = server.SharingUrl() + "/content";
  const std::string item =
      server.Post(content + "/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  const std::string admin = server.AdminUrl();
  const std::string fonts = server.RestUrl() + "/services/System/PublishingTools/GPServer/AvailableFonts";

  for (const std::string& url : {
           admin + "/services/Roads.MapServer",
           admin + "/services/Roads.MapServer/stop",
           admin + "/services/Tiles.MapServer/updateTiles",
           admin + "/services/createService",
           admin + "/uploads/upload",
           admin + "/data/items",
           admin + "/system/directories",
           fonts + "/submitJob",
           fonts + "/jobs/j1/status",
           hosted,
           hosted + "/tile/0/0/0",
           server.RestUrl() + "/admin/services/Wells/FeatureServer",
           server.RestUrl() + "/directories/tolvaroutput",
           server.SharingUrl() + "/community/createUser",
           content + "/items/" + item + "/data",
           content + "/users/ann/items/" + item + "/update",
           content + "/users/admin/addItem",
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(CallPost(url, "").status_code, 401);
    EXPECT_EQ(CallPost(url, "forged").status_code, 401);
    EXPECT_EQ(BodyOf(CallPost(url, ann))["error"]["code"].AsInt(), 403);
  }
  EXPECT_EQ(CallGet(server.RestUrl() + "/services/Roads/MapServer").status_code, 200);
  EXPECT_EQ(BodyOf(CallGet(server.RestUrl() + "/services"))["services"].Elements().Size(), 1U);
}

TEST(Access, TokensExpireAreRevokedAndKeepToTheirReferer) {
  const TestServer server;
  const std::string url = server.AdminUrl();
  EXPECT_EQ(CallPost(url + "/generateToken", "", {{"username", "admin"}, {"password", "wrong"}}).status_code, 401);
  EXPECT_EQ(CallGet(url, AdministratorToken(server, {{"expiration", "0"}})).status_code, 401);

  const std::string bound = AdministratorToken(server, {{"referer", "here"}});
  EXPECT_EQ(CallGet(url, bound).status_code, 401);
  EXPECT_EQ(Call({.url = url, .headers = {{"Referer", "here"}}}, bound).status_code, 200);

  const std::string token = AdministratorToken(server);
  EXPECT_EQ(CallGet(url + "?token=" + token).status_code, 200);
  EXPECT_EQ(CallPost(server.SharingUrl() + "/revokeToken", token).status_code, 200);
  EXPECT_EQ(CallGet(url, token).status_code, 401);
}

TEST(Access, OnlyWhoIsSignedInMaySendMuch) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  const std::string much(3 << 20, 'x');
  const std::string open_to_all = server.RestUrl() + "/info";
  EXPECT_EQ(CallPost(open_to_all, "", {{"a", much}}).status_code, 401);
  EXPECT_EQ(CallPost(open_to_all + "%0A", "", {{"a", much}}).status_code, 401);
  EXPECT_EQ(CallPost(open_to_all, "", {{"token", token}, {"a", much}}).status_code, 200);
  EXPECT_EQ(Call({.url = open_to_all, .headers = RequestParameters(100, {"X", much.substr(0, 4000)})}, "").status_code,
            400);
  EXPECT_EQ(Call({.method = HttpMethod::kPost, .url = open_to_all, .headers = {{"Content-Encoding", "gzip"}}}, "")
                .status_code,
            400);

  // What nearly is a boundary must not hold the parser up.
  std::string dashes;
  while (dashes.size() < much.size()) dashes += "\r\n--------";
  HttpRequest upload{HttpMethod::kPost, server.AdminUrl() + "/uploads/upload"};
  upload.form.AddValuePart("token", token);
  upload.form.AddFilePart("itemFile", WriteTestFile("large.bin", dashes));
  EXPECT_EQ(BodyOf(Call(upload, ""))["size"].AsInt64(), dashes.size());
  std::ranges::reverse(upload.form.parts);
  EXPECT_EQ(Call(upload, "").status_code, 401);
}

TEST(Access, NoPathLeadsOutOfItsDirectory) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  const std::string content = server.SharingUrl() + "/content";
  const std::string item =
      content + "/items/" +
      server.Post(content + "/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  for (const std::string& url : {server.RestUrl() + "/directories/tolvaroutput/..%2F..%2Fconnection.json",
                                 server.RestUrl() + "/directories/tolvaroutput/..%5C..%5Cconnection.json",
                                 item + "/info/..%2F..%2F..%2Fconnection.json"}) {
    EXPECT_EQ(CallGet(url, token).status_code, 400) << url;
  }
  EXPECT_EQ(CallPost(item + "/removeResources", token, {{"resource", "../../../connection.json"}}).status_code, 400);

  HttpRequest upload{HttpMethod::kPost, item + "/addResources"};
  upload.form.AddValuePart("resourcesPrefix", "../../..");
  upload.form.AddFilePart("file1", WriteTestFile("planted.json", "{}"));
  EXPECT_EQ(Call(upload, token).status_code, 400);
  EXPECT_FALSE((server.Root() / "planted.json").Exists());
}

}  // namespace
}  // namespace zandrel
