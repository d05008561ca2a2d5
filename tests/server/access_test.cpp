#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/framework/text/text.h"
#include "server/http_calls.h"

namespace zandrel {
namespace {

// As docs/server-api.md says.
constexpr size_t kLongestParameters = size_t{32} << 20;

// Sends `head` alone to the server of `url`, and gives what comes back within a few seconds.
std::string AnswerToHead(const std::string& url, const std::string& head) {
  const std::string authority = url.substr(url.find("//") + 2);
  sockaddr_in address{.sin_family = AF_INET};
  address.sin_port = htons(std::stoi(authority.substr(authority.find(':') + 1)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval timeout{.tv_sec = 5};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer(4096, '\0');
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(socket, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    answer.clear();
  } else {
    answer.resize(std::max<ssize_t>(0, recv(socket, answer.data(), answer.size(), 0)));
  }
  close(socket);
  return answer;
}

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

// A hosted service that the portal publishes for a user's items is that user's, though the publisher made it.
TEST(Access, AServiceMadeForAUsersPortalItemIsThatUsers) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  const std::string item = BodyOf(CallPost(server.SharingUrl() + "/content/users/ann/addItem", ann,
                                           {{"title", "Wells"}, {"type", "Feature Service"}}))["id"]
                               .Text();
  JsonObject extra = TestServer::Hosted();
  extra["portalProperties"].Members().Set("portalItems",
                                          JsonArray{JsonObject{{"itemID", item}, {"type", "FeatureServer"}}});
  const std::string url = server.CreateFeatureService("Wells", extra);

  EXPECT_EQ(CallGet(url + "/0/query?where=1=1&f=json", ann).status_code, 200);
  EXPECT_EQ(BodyOf(CallGet(url + "/0/query?where=1=1&f=json", bob))["error"]["code"].AsInt(), 403);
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

// Even an administrator cannot make the server hold more than the parameters may take.
TEST(Access, ABodyTooLongForMemoryIsRefusedBeforeItIsRead) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  const std::string url = server.RestUrl() + "/info";
  const std::string head = fmt::format(
      "POST /tolvar/rest/info HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n",
      token, 300 << 20);
  EXPECT_THAT(AnswerToHead(url, head + "\r\n"), ::testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(AnswerToHead(url, head + "Expect: 100-continue\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(AnswerToHead(url, ReplaceAll(head, std::to_string(300 << 20), "99999999999999999999999") + "\r\n"),
              ::testing::StartsWith("HTTP/1.1 413 "));

  HttpRequest multipart{HttpMethod::kPost, url};
  multipart.form.AddValuePart("a", std::string(kLongestParameters + 1, 'x'));
  EXPECT_EQ(Call(multipart, token).status_code, 413);
  multipart.form.parts.clear();
  multipart.form.AddValuePart("a", std::string(kLongestParameters - 100, 'x'));
  EXPECT_EQ(Call(multipart, token).status_code, 200);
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
