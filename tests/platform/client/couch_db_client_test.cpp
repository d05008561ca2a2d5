/*
 * Runs a document database client against a server that each test starts for itself, and checks
 * result codes, stored bytes and error texts. A client connects either with the server's
 * connection string, with which it may write, or with its bare URL, with which it may not. Where
 * the client cannot see enough, the tests look behind it: they send raw HTTP, read the password
 * and process files in the server's folder, or halt its process. A password must turn up neither
 * in an error text nor in recorded arguments.
 */
#include "platform/client/docdb/couch_db_client.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/client/http/http.h"
#include "platform/framework/text/text.h"
#include "support/couch_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A failed listing is reported here but still returns, so a count of 0 in the result means
// "absent" only if this expectation held.
std::vector<std::string> Databases(CouchDBClient& client) {
  std::vector<std::string> databases;
  EXPECT_OK(client.ListDBs(databases));
  return databases;
}

// Goes round the client to see the bare HTTP status. An answer such as 401 still counts as a sent
// request, so only a failed transfer trips the expectation.
int Status(HttpMethod method, const std::string& url) {
  HttpRequest request{.method = method, .url = url};
  Response response;
  EXPECT_OK(SendHttpRequest(request, response));
  return response.status_code;
}

TEST(CouchDBClient, BufferedDocumentsAndAttachmentsArriveWhole) {
  const CouchServer server;
  CouchDBClient client;
  ASSERT_OK(client.Connect(server.ConnectionString()));
  EXPECT_EQ(client.Url(), server.Url());
  ASSERT_OK(client.CreateDB("scene_0_abc"));
  EXPECT_EQ(client.CreateDB("scene_0_abc"), E_ALREADYEXISTS);
  // From here on, added documents and attachments wait until FlushDocBuffer.
  client.EnableBufferedIO(true);

  // As 7 and 256 share no factor, the pattern runs through all 256 byte values, zero bytes
  // included, before it repeats: 0, 7, 14, and at index 37 it wraps from 259 to 3.
  std::string binary(70000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  ASSERT_OK(client.AddDocument("scene_0_abc", "nodes_0", JsonObject{{"id", "0"}, {"level", 1}}));
  ASSERT_OK(client.AddDocumentAttachment("scene_0_abc", "nodes_0_resources", "nodes_0_geometries_0",
                                         "content-type: application/octet-stream; charset=binary", binary));
  // An empty content type and, in the next call, an empty body are legal and have to come back
  // empty.
  ASSERT_OK(client.AddDocumentAttachment("scene_0_abc", "nodes_0_resources", "nodes_0_textures_0.png", "", "png"));
  ASSERT_OK(client.AddDocumentAttachment("scene_0_abc", "nodes_0_resources", "empty", "image/jpg", ""));
  // Nothing is sent before the flush.
  JsonObject document;
  EXPECT_EQ(client.GetDocument("scene_0_abc", "nodes_0", document), E_FILENOTFOUND);
  ASSERT_OK(client.FlushDocBuffer());

  // An attachment added after the document was written joins the others.
  ASSERT_OK(client.AddDocumentAttachment("scene_0_abc", "nodes_0_resources", "late", "text/plain", "later"));
  ASSERT_OK(client.FlushDocBuffer());
  // Compacting comes before the reads, so everything checked below has also survived it.
  ASSERT_OK(client.CompactCouchDB("scene_0_abc"));

  ASSERT_OK(client.GetDocument("scene_0_abc", "nodes_0", document));
  EXPECT_EQ(document["level"].AsInt(), 1);
  // The content type is kept word for word, even where the caller put "content-type: " in front of
  // it.
  const struct {
    const char* name;
    std::string bytes;
    const char* content_type;
  } kAttachments[] = {
      {"nodes_0_geometries_0", binary, "content-type: application/octet-stream; charset=binary"},
      {"nodes_0_textures_0.png", "png", ""},
      {"empty", "", "image/jpg"},
      {"late", "later", "text/plain"},
  };
  JsonObject resources;
  ASSERT_OK(client.GetDocument("scene_0_abc", "nodes_0_resources", resources));
  for (const auto& expected : kAttachments) {
    SCOPED_TRACE(expected.name);
    std::string bytes;
    ASSERT_OK(client.GetAttachment("scene_0_abc", "nodes_0_resources", expected.name, bytes));
    EXPECT_EQ(bytes, expected.bytes);
    EXPECT_EQ(resources["_attachments"][expected.name]["content_type"].Text(), expected.content_type);
  }

  EXPECT_OK(client.DeleteDB("scene_0_abc"));
  // Deleting what is already gone is no failure: S_FALSE is a success code that still tells the
  // two cases apart.
  EXPECT_EQ(client.DeleteDB("scene_0_abc"), S_FALSE);
  EXPECT_EQ(std::ranges::count(Databases(client), "scene_0_abc"), 0);
}

TEST(CouchDBClient, OnlyTheAdministratorMayWrite) {
  const CouchServer server;
  CouchDBClient anonymous;
  // Connecting without an account succeeds; the refusal comes with the first operation. A wrong
  // password, below, already fails in Connect.
  ASSERT_OK(anonymous.Connect(server.Url()));
  EXPECT_EQ(anonymous.CreateDB("intruder"), E_ACCESSDENIED);
  EXPECT_EQ(Status(HttpMethod::kDelete, server.Url() + "/_users"), 401);

  // A database that the administrator made is closed to others, for reading too.
  CouchDBClient admin;
  ASSERT_OK(admin.Connect(server.ConnectionString()));
  ASSERT_OK(admin.CreateDB("private"));
  ASSERT_OK(admin.AddDocument("private", "d", JsonObject{{"a", 1}}));
  JsonObject document;
  EXPECT_EQ(anonymous.GetDocument("private", "d", document), E_ACCESSDENIED);
  EXPECT_EQ(anonymous.AddDocument("private", "e", JsonObject{{"a", 1}}), E_ACCESSDENIED);

  CouchDBClient wrong;
  const std::string wrong_password = "http://admin:not-it@" + server.Url().substr(7);
  EXPECT_EQ(wrong.Connect(wrong_password), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), testing::Not(testing::HasSubstr("not-it")));

  EXPECT_EQ(std::ranges::count(Databases(admin), "intruder"), 0);
  struct stat status {};
  // The mask drops the file type bits; 0600 lets only the owner read and write.
  ASSERT_EQ(stat((server.Folder() / "admin.password").Native().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(CouchDBClient, TheAdministratorsPasswordStaysInItsFile) {
  // Every curl that the start script runs records its arguments; the server's environment is read from /proc.
  const FileSystemPath folder = TestFolder() / "couch-password";
  const FileSystemPath bin = folder / "bin";
  ASSERT_OK(bin.CreateDirectories());
  const FileSystemPath arguments = folder / "curl-arguments";
  // The script appends one argument per line, then hands over to curl by its full path, since a
  // plain "curl" would find this script again.
  ASSERT_OK(
      (bin / "curl").Write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>" + arguments.Text() + "\nexec /usr/bin/curl \"$@\"\n"));
  // Without the execute bit the search through PATH would pass the script over.
  ASSERT_EQ(chmod((bin / "curl").Native().c_str(), 0755), 0);
  std::optional<CouchServer> server;
  server.emplace(std::vector<std::string>{"PATH=" + bin.Text() + ":" + std::string(std::getenv("PATH"))});
  const FileSystemPath data = server->Folder();

  std::string password;
  ASSERT_OK((data / "admin.password").Read(password));
  password = std::string(Trim(password, " \n"));
  // Each text contains the empty string, so with an empty password the checks below would say
  // nothing about a leak.
  ASSERT_FALSE(password.empty());
  std::string pid;
  ASSERT_OK((data / "pouchdb.pid").Read(pid));
  std::string environment;
  // The environment can be read only while the process lives, so this comes before the server is
  // ended.
  EXPECT_OK(FileSystemPath("/proc/" + std::string(Trim(pid, " \n")) + "/environ").Read(environment));
  std::string recorded;
  EXPECT_OK(arguments.Read(recorded));
  server.reset();

  // Shows that the script was really used for signing in; an empty record would pass the next
  // check too.
  EXPECT_THAT(recorded, testing::HasSubstr("_session"));
  EXPECT_THAT(recorded, testing::Not(testing::HasSubstr(password)));
  EXPECT_THAT(environment, testing::Not(testing::HasSubstr(password)));
  for (const char* file : {"config.json", "pouchdb.log", "log.txt"}) {
    std::string text;
    if (SUCCEEDED((data / file).Read(text))) EXPECT_THAT(text, testing::Not(testing::HasSubstr(password))) << file;
  }
}

TEST(CouchDBClient, RefusesNamesThatAreNoDatabaseNames) {
  const CouchServer server;
  CouchDBClient client;
  ASSERT_OK(client.Connect(server.ConnectionString()));
  // Each name breaks a different rule: empty, capital letter, leading underscore, leading digit,
  // blank, dot.
  for (const char* name : {"", "Upper", "_users2", "1abc", "a b", "a.b"}) {
    EXPECT_EQ(client.CreateDB(name), E_INVALIDARG) << name;
  }
  EXPECT_EQ(client.Connect("not a url"), E_INVALIDARG);
}

// A server that stops answering but keeps its connection open: a request fails in seconds, where it waited ten
// minutes, and a client that is only to tidy up gives up sooner still. The server goes on when the test ends, whatever
// it found.
TEST(CouchDBClient, AServerThatStopsAnsweringFailsTheRequestWithinSeconds) {
  const CouchServer server;
  CouchDBClient client;
  ASSERT_OK(client.Connect(server.ConnectionString()));
  std::string pid;
  ASSERT_OK((server.Folder() / "pouchdb.pid").Read(pid));
  const pid_t process = std::stoi(pid);
  // A halted process keeps its listening socket, so connections still open but no answer comes. No
  // assertion may leave the test between here and SIGCONT, or the server would stay halted.
  ASSERT_EQ(kill(process, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  // The call runs on its own thread so that the wait can be bounded, and its error text is fetched
  // on that same thread.
  auto created = std::async(std::launch::async, [&] {
    const HRESULT hr = client.CreateDB("stopped");
    return std::make_pair(hr, GetErrorDescription());
  });
  const bool ended = created.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto brief_started = std::chrono::steady_clock::now();
  CouchDBClient brief;
  const HRESULT brief_hr = brief.Connect(server.ConnectionString(), CouchDBClient::Patience::kBrief);
  const auto brief_waited = std::chrono::steady_clock::now() - brief_started;
  // Must precede the assertion on "ended": leaving the test destroys the future, which blocks
  // until the call returns.
  ASSERT_EQ(kill(process, SIGCONT), 0);
  EXPECT_EQ(brief_hr, E_TIMEOUT);
  EXPECT_LT(brief_waited, std::chrono::seconds(5));
  ASSERT_TRUE(ended) << "The request still waited after 60 s.";
  const auto [hr, text] = created.get();
  EXPECT_EQ(hr, E_TIMEOUT) << text;
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_THAT(text, testing::HasSubstr(server.Url())) << text;
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(server.Password()))) << text;
}

}  // namespace
}  // namespace zandrel
