/*
 * Downloads a directory and its files from a scripted server into the test folder, and checks what
 * is written, that the connection's identity goes along, and which listings are refused.
 */
#include "caching/jobs/client/server_directory.h"

#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

std::string Listing(const JsonArray& folders, const JsonArray& files) {
  return JsonObject{{"folders", folders}, {"files", files}}.ToString();
}

TEST(ServerDirectory, FollowsTheListedUrlsAsTheConnectionsUser) {
  ScriptedServer server;
  const auto entry = [&](const char* name, const char* path) {
    return JsonArray{JsonObject{{"name", name}, {"url", server.Url(path)}}};
  };
  // The address of "sub" does not match its name, so the download has to use the listed url and
  // take the name just for the local folder.
  server.On("/top", Listing(entry("sub", "/elsewhere"), entry("a.txt", "/1")));
  server.On("/elsewhere", Listing({}, entry("b.txt", "/2")));
  server.On("/1", "one");
  server.On("/2", "two");
  WriteTestFile("out/a.txt", "old");

  const RestConnection rest(ExternalIdentity(server.Url(), {"secret"}));
  ASSERT_OK(DownloadServerDirectory(rest, server.Url("/top"), TestFolder() / "out"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "out/a.txt"), "one");
  EXPECT_EQ(ReadTestFile(TestFolder() / "out/sub/b.txt"), "two");
  EXPECT_THAT(server.Requests("/2").at(0).authorization, ::testing::HasSubstr("secret"));
}

TEST(ServerDirectory, RefusesIncompleteListingsAndNamesThatLeadElsewhere) {
  ScriptedServer server;
  server.On("/file", "content");
  std::vector<std::string> listings{R"({"files": []})", R"({"folders": [], "files": [{"name": "a"}]})"};
  for (const char* name : {"", "..", "../a", "a\\b", "c:a"}) {
    const JsonArray entry{JsonObject{{"name", name}, {"url", server.Url("/file")}}};
    // Each bad name is tried as a file and as a folder. They cover an empty name, the parent
    // folder, both separators and a drive prefix; the last check of the test shows that a name is
    // refused before its url is fetched.
    listings.insert(listings.end(), {Listing({}, entry), Listing(entry, {})});
  }
  for (const std::string& listing : listings) {
    SCOPED_TRACE(listing);
    server.On("/top", listing);
    EXPECT_EQ(DownloadServerDirectory(RestConnection(nullptr), server.Url("/top"), TestFolder() / "out"), E_FAIL);
  }
  EXPECT_THAT(server.Requests("/file"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zandrel
