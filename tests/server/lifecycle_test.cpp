/*
 * Runs the server program as a process of its own and checks what it prints, what it leaves on
 * disk and what survives a restart. The first test drives a bare Process, since its subject is how
 * the program starts; the others begin from a running TestServer. Calls over HTTP fill the server
 * with users, services and tiles, and the files under its root are then inspected directly.
 */
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "platform/framework/text/url.h"
#include "server/http_calls.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Lifecycle, MakesItsFolderAndAnnouncesItself) {
  Process process({BuiltProgram("zandrel-server"), "--root", "new/root", "--port", "0"});
  // The output is parsed as one JSON object, so the wait is for the closing newline; a partial
  // line would fail to parse.
  ASSERT_TRUE(Eventually([&] { return process.Out().ends_with('\n'); }));
  JsonObject urls;
  JsonObject connection;
  const FileSystemPath file = TestFolder() / "new/root/connection.json";
  ASSERT_OK(JsonObject::Parse(process.Out(), urls));
  ASSERT_OK(JsonObject::ReadFile(file, connection));
  for (const char* name : {"restUrl", "adminUrl", "portalUrl"}) EXPECT_EQ(urls[name].Text(), connection[name].Text());
  EXPECT_THAT(process.Out(), Not(HasSubstr(connection["password"].Text())));
  struct stat status {};
  // The mask 0777 drops the file type bits that st_mode also holds. 0600 keeps the file with the
  // password from other accounts, as 0700 does the folder.
  ASSERT_EQ(stat(file.Text().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  ASSERT_EQ(stat((file.Parent() / "items").Text().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
  EXPECT_EQ(CallGet(urls["restUrl"].Text() + "/info").status_code, 200);

  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait().exit_status, 0);
}

// The cooking makes the folders and files of a cache, in the server's workers.
TEST(Lifecycle, MakesOnlyPrivateFilesAndFoldersInItsRoot) {
  const TestServer server;
  const std::string service = "input_service=" + server.CreateMapService("City/Roads");
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"CreateMapServerCache",
            {service, "scales_type=CUSTOM", "scales=192000", "cache_tile_format=PNG32",
             "tile_origin=-1644617.729 1684617.729"}},
           {"ManageMapServerCacheTiles", {service}}}) {
    const ToolOutcome outcome = server.Run(tool, arguments);
    ASSERT_TRUE(outcome.Succeeded()) << tool << '\n' << outcome.Messages() << server.Log();
  }
  ASSERT_TRUE(server.CacheFolder("City/Roads").Exists());

  namespace fs = std::filesystem;
  int entries = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(server.Root().Native())) {
    // status() follows links, so a symlink would be judged by its target's permissions.
    if (entry.is_symlink() || entry.path().filename() == "settings.json") continue;  // The test writes the settings.
    ++entries;
    EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << entry.path();
  }
  // Without a lower bound the loop would also pass over a nearly empty root.
  EXPECT_GT(entries, 20);
}

TEST(Lifecycle, RefusesATakenFolderATakenPortAndBadSettings) {
  const TestServer server;
  WriteTestFile("typo/settings.json", R"({"instance": 2})");
  const std::string port = std::to_string(ParseUrl(server.RestUrl())->port);
  // The first case takes the running server's folder, the second its port with another folder, and
  // the third a settings file with the key 'instance', so that each refusal has one cause.
  const struct {
    std::string root, port, error;
  } cases[] = {{server.Root().Text(), "0", "Another server"}, {"other", port, "in use"}, {"typo", "0", "'instance'"}};
  for (const auto& c : cases) {
    const ProcessResult result = RunProgram({BuiltProgram("zandrel-server"), "--root", c.root, "--port", c.port});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, HasSubstr(c.error));
  }
}

TEST(Lifecycle, KeepsItsStateButNoSecretInTheClear) {
  TestServer server;
  const std::string token = server.CreateUser("ann");
  const std::string password = server.AdministratorPassword();
  server.CreateMapService("City/Roads");
  server.Post(
      server.AdminUrl() + "/data/registerItem",
      {{"item", R"({"path": "/cloudStores/s", "type": "cloudStore", "info": {"connectionString": "k3y-k3y"}})"}});
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // Read after the server has exited, so that it is no longer writing. The search is over raw
  // bytes, so a secret inside a larger value is found too.
  const std::string state = ReadTestFile(server.Root() / "state.sqlite");
  for (const std::string& secret : std::vector<std::string>{token, password, "ann-password", "k3y-k3y"}) {
    EXPECT_EQ(state.find(secret), std::string::npos) << secret;
  }

  server.Start();
  EXPECT_EQ(server.AdministratorPassword(), password);
  EXPECT_EQ(CallGet(server.AdminUrl(), token).status_code, 200);
  const std::string item = server.AdminUrl() + "/data/item";
  // The connection string is left out of the plain answer and comes back whole with decrypt=true,
  // so it must be stored in a recoverable form, not as a hash.
  EXPECT_FALSE(server.Get(item, {{"item", "s"}})["info"].Members().Has("connectionString"));
  EXPECT_EQ(server.Get(item, {{"item", "s"}, {"decrypt", "true"}})["info"]["connectionString"].Text(), "k3y-k3y");
  const std::string url = server.RestUrl() + "/services/City/Roads/MapServer";
  // Exactly one match shows that the restart neither lost the service's item nor added a second.
  EXPECT_EQ(server.Get(server.SharingUrl() + "/search", {{"field", "url"}, {"text", url}})["results"].Elements().Size(),
            1U);
}

}  // namespace
}  // namespace zandrel
